/*
 * Merges several stages into one that asks each of them for the same moment. The constructor lists
 * the subjects once, in stage order, and Pose fills its output in that order, so a pose and its
 * subject share an index. Both queries go through buffers kept per stage, which const calls change
 * under one mutex.
 */
#include "lumbrel_server/combined_stage.h"

#include <mutex>
#include <set>
#include <stdexcept>

namespace lumbrel::server {
namespace {

class CombinedStage final : public Stage {
public:
    explicit CombinedStage(std::vector<std::shared_ptr<const Stage>> stages)
        : mStages(std::move(stages)), mPoses(mStages.size()), mUnlabeled(mStages.size())
    {
        // Spans all stages, so a name repeated within one stage or across two throws.
        std::set<std::string> names;
        for (const auto& stage : mStages) {
            if (!stage) throw std::invalid_argument("no stage given");
            for (auto& subject : stage->Subjects()) {
                if (!names.insert(subject.name).second)
                    throw std::invalid_argument("two subjects are named " + subject.name +
                                                "; name the file's with --subject");
                mSubjects.push_back(std::move(subject));
            }
        }
    }

    std::vector<SubjectShape> Subjects() const override { return mSubjects; }

    double NativeRate() const override
    {
        // The first positive rate wins: 0, 120, 60 gives 120.
        for (const auto& stage : mStages)
            if (stage->NativeRate() > 0) return stage->NativeRate();
        return 0;
    }

    void Pose(double seconds, std::vector<SubjectPose>& out) const override
    {
        std::lock_guard lock(mMutex);
        out.resize(mSubjects.size());
        // Runs on across stages: after a stage of two subjects, the next starts at out[2]. Each
        // stage must give one pose per subject it listed.
        std::size_t next = 0;
        for (std::size_t i = 0; i < mStages.size(); ++i) {
            mStages[i]->Pose(seconds, mPoses[i]);
            for (const auto& pose : mPoses[i]) out[next++] = pose;  // assignment reuses the memory
        }
    }

    void Unlabeled(double seconds, std::vector<Vec3>& out) const override
    {
        std::lock_guard lock(mMutex);
        out.clear();
        for (std::size_t i = 0; i < mStages.size(); ++i) {
            mStages[i]->Unlabeled(seconds, mUnlabeled[i]);
            out.insert(out.end(), mUnlabeled[i].begin(), mUnlabeled[i].end());
        }
    }

private:
    // Declared before the buffers, whose initializers read its size once the argument has been
    // moved from.
    std::vector<std::shared_ptr<const Stage>> mStages;
    std::vector<SubjectShape> mSubjects;
    mutable std::mutex mMutex;  // guards the per-stage buffers below
    mutable std::vector<std::vector<SubjectPose>> mPoses;
    mutable std::vector<std::vector<Vec3>> mUnlabeled;
};

}  // namespace

std::unique_ptr<Stage> MakeCombinedStage(std::vector<std::shared_ptr<const Stage>> stages)
{
    return std::make_unique<CombinedStage>(std::move(stages));
}

}  // namespace lumbrel::server
