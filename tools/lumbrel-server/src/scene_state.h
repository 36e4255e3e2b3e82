// What the engine streams: the subjects in server order, where each one's values come
// from (a stage or scripted poses), occlusion, unlabeled markers, the generation and the
// timecode clock. Not thread-safe: the engine guards it with its scene mutex.
//
// A tick is two steps: AdvanceFrame numbers the frame, FillFrame computes its values (at
// that frame's time, with the scene as it is now) when a client is about to take it, so
// ticks that no client takes cost nothing. FillFrame writes into buffers the caller keeps
// from frame to frame, so it allocates nothing once they have grown to the scene's size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumbrel/messages.h"
#include "lumbrel_server/stage.h"
#include "lumbrel_server/timecode.h"

namespace lumbrel::server {

struct FrameValues {
    std::uint64_t frameNumber = 0;
    std::uint32_t generation = 0;
    wire::Timecode timecode{};
    std::vector<wire::SegmentValue> segments;
    std::vector<wire::MarkerValue> markers;
    std::vector<wire::Vec3> unlabeled;
};

// Why a scene of these subjects cannot be streamed, or empty: beyond what a client accepts
// (the wire's limits on counts and names, parents that form trees; the clients' own check),
// a parent after its child, a subject name twice. Every way into a scene asks this.
std::string SceneProblem(const std::vector<SubjectShape>& subjects);

class SceneState {
public:
    SceneState(double frameRate, TimecodeStandard standard, Timecode start);

    // Each of these that changes the scene increments the generation. The checks of a shape
    // (names, parents before children) throw std::invalid_argument with the reason.
    void SetSubjects(std::vector<SubjectShape> subjects);
    void SetStage(std::shared_ptr<const Stage> stage);
    bool AddSubject(SubjectShape subject);
    bool RemoveSubject(const std::string& name);
    bool RenameSubject(const std::string& from, const std::string& to);
    bool SetPose(const std::string& subject, SubjectPose pose);
    void SetUnlabeled(std::vector<Vec3> positions);
    bool SetSegmentOccluded(const std::string& subject, const std::string& segment, bool occluded);
    bool SetMarkerOccluded(const std::string& subject, const std::string& marker, bool occluded);
    void SetTimecode(TimecodeStandard standard, Timecode start);

    std::vector<SubjectShape> Subjects() const;
    std::vector<wire::SubjectDescription> Description() const;
    std::uint32_t Generation() const { return mGeneration; }
    std::uint64_t NextFrameNumber() const { return mNextFrame; }

    // Numbers the next frame and returns its number.
    std::uint64_t AdvanceFrame() { return mNextFrame++; }
    // Leaves out the numbers of `count` frames a late tick could not make, so frame numbers
    // (and the stream's time) keep to the wall clock.
    void SkipFrames(std::uint64_t count) { mNextFrame += count; }
    // Frame `number` (one AdvanceFrame returned): its generation, timecode and every value.
    // A frame numbered before the latest SetTimecode carries the new clock's start label.
    void FillFrame(std::uint64_t number, FrameValues& out);

private:
    struct Entry {
        SubjectShape shape;
        int stageIndex = -1;  // index among the stage's subjects; -1 when scripted
        SubjectPose pose;     // scripted values
        std::vector<char> segmentOccluded;
        std::vector<char> markerOccluded;
    };

    Entry* Find(const std::string& name);
    static Entry MakeEntry(SubjectShape shape, int stageIndex);

    double mFrameRate;
    std::vector<Entry> mEntries;
    std::shared_ptr<const Stage> mStage;
    std::vector<SubjectPose> mStagePoses;
    std::optional<std::vector<Vec3>> mUnlabeledOverride;
    std::vector<Vec3> mUnlabeled;
    std::uint32_t mGeneration = 1;
    std::uint64_t mNextFrame = 0;
    TimecodeClock mClock;
    std::uint64_t mClockOrigin = 0;  // frame number that carries the clock's start label
};

}  // namespace lumbrel::server
