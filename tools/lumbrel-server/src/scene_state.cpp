/*
 * Keeps the list of streamed subjects and turns a frame number into wire values for them. Shapes
 * pass SceneProblem before they reach mEntries, and changes to the list raise mGeneration, which
 * FillFrame stamps on the frame beside the values. An entry takes its values either from the
 * stage, through stageIndex, or from its own stored pose, and SetPose moves it from the first to
 * the second. Description and FillFrame walk mEntries in the same order, so a value's position
 * tells which segment or marker it belongs to.
 */
#include "scene_state.h"

#include <algorithm>
#include <stdexcept>

#include "lumbrel/checks.h"

namespace lumbrel::server {
namespace {

wire::SubjectDescription ToDescription(const SubjectShape& shape)
{
    wire::SubjectDescription subject;
    subject.name = shape.name;
    for (const auto& segment : shape.segments) subject.segments.push_back({segment.name, segment.parent});
    subject.markers = shape.markers;
    return subject;
}

}  // namespace

std::string SceneProblem(const std::vector<SubjectShape>& subjects)
{
    std::vector<wire::SubjectDescription> description;
    description.reserve(subjects.size());
    for (const auto& subject : subjects) description.push_back(ToDescription(subject));
    if (auto problem = wire::CheckSubjects(description)) return *problem;
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        const auto& subject = subjects[s];
        // A parent is an index into the same list and must be lower than the segment's own:
        // segment 2 may name 1, 0 or -1, but not 2 or 3. The cast keeps the comparison signed; as
        // an unsigned value, -1 would turn into a huge index and every root would be refused.
        for (std::size_t i = 0; i < subject.segments.size(); ++i)
            if (subject.segments[i].parent >= static_cast<int>(i))
                return "segment " + subject.segments[i].name + " of subject " + subject.name +
                       " must name a parent that comes before it (or -1), not " +
                       std::to_string(subject.segments[i].parent);
        for (std::size_t t = 0; t < s; ++t)
            if (subjects[t].name == subject.name) return "two subjects are named " + subject.name;
    }
    return {};
}

namespace {

wire::SegmentValue ToWire(const SegmentPose& pose, bool occluded)
{
    // Either source can hide a segment: the flag set by name or the pose itself. A hidden one
    // still takes its slot, sent at the origin with the identity rotation (w, the last component,
    // is 1).
    if (occluded || pose.occluded) return wire::SegmentValue(wire::Vec3(0, 0, 0), wire::Quat(0, 0, 0, 1), true);
    const auto& t = pose.translation;
    const auto& q = pose.rotation;
    return wire::SegmentValue(wire::Vec3(t.x, t.y, t.z), wire::Quat(q.x, q.y, q.z, q.w), false);
}

wire::MarkerValue ToWire(const MarkerPoint& point, bool occluded)
{
    if (occluded || point.occluded) return wire::MarkerValue(wire::Vec3(0, 0, 0), true);
    return wire::MarkerValue(wire::Vec3(point.position.x, point.position.y, point.position.z), false);
}

}  // namespace

// The clock's constructor throws for a rate that is not positive and finite, so FillFrame can
// divide by mFrameRate.
SceneState::SceneState(double frameRate, TimecodeStandard standard, Timecode start)
    : mFrameRate(frameRate), mClock(standard, frameRate, start)
{
}

SceneState::Entry SceneState::MakeEntry(SubjectShape shape, int stageIndex)
{
    Entry entry;
    entry.stageIndex = stageIndex;
    entry.pose.segments.resize(shape.segments.size());
    entry.pose.markers.resize(shape.markers.size());
    entry.segmentOccluded.assign(shape.segments.size(), 0);
    entry.markerOccluded.assign(shape.markers.size(), 0);
    // Moved last, because the sizes above are read from the shape.
    entry.shape = std::move(shape);
    return entry;
}

SceneState::Entry* SceneState::Find(const std::string& name)
{
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.shape.name == name; });
    return it == mEntries.end() ? nullptr : &*it;
}

void SceneState::SetSubjects(std::vector<SubjectShape> subjects)
{
    if (auto problem = SceneProblem(subjects); !problem.empty()) throw std::invalid_argument(problem);
    // The new list is built aside and swapped in once complete, so a rejected scene leaves the
    // current one and its generation as they were.
    std::vector<Entry> entries;
    for (auto& subject : subjects) entries.push_back(MakeEntry(std::move(subject), -1));
    mEntries = std::move(entries);
    mStage.reset();
    ++mGeneration;
}

void SceneState::SetStage(std::shared_ptr<const Stage> stage)
{
    if (!stage) throw std::invalid_argument("no stage given");
    auto subjects = stage->Subjects();
    if (auto problem = SceneProblem(subjects); !problem.empty()) throw std::invalid_argument(problem);
    std::vector<Entry> entries;
    // The index recorded here is the subject's place in the stage's list, not in mEntries, so
    // removing or adding entries later does not disturb the link to the stage's poses.
    for (std::size_t i = 0; i < subjects.size(); ++i)
        entries.push_back(MakeEntry(std::move(subjects[i]), static_cast<int>(i)));
    mEntries = std::move(entries);
    mStage = std::move(stage);
    // An override left from before would hide the new stage's own unlabeled markers in FillFrame.
    mUnlabeledOverride.reset();
    ++mGeneration;
}

bool SceneState::AddSubject(SubjectShape subject)
{
    if (Find(subject.name)) return false;
    std::vector<SubjectShape> scene = Subjects();
    // A copy goes into the trial scene because the original is still needed for the entry. The
    // whole scene is checked, since limits may depend on all subjects together.
    scene.push_back(subject);
    if (!SceneProblem(scene).empty()) return false;
    mEntries.push_back(MakeEntry(std::move(subject), -1));
    ++mGeneration;
    return true;
}

bool SceneState::RemoveSubject(const std::string& name)
{
    Entry* entry = Find(name);
    if (!entry) return false;
    // Find returns a pointer into the vector's storage; its distance from data() is the index to
    // erase.
    mEntries.erase(mEntries.begin() + (entry - mEntries.data()));
    ++mGeneration;
    return true;
}

bool SceneState::RenameSubject(const std::string& from, const std::string& to)
{
    Entry* entry = Find(from);
    // Renaming a subject to its present name also ends here with false, as Find(to) then finds the
    // subject itself.
    if (!entry || Find(to)) return false;
    SubjectShape renamed = entry->shape;
    renamed.name = to;
    // Checks the new name on a copy, so a refusal changes nothing. The subject is checked alone; a
    // clash with another subject is already ruled out by Find(to).
    if (!SceneProblem({renamed}).empty()) return false;
    entry->shape.name = to;
    ++mGeneration;
    return true;
}

bool SceneState::SetPose(const std::string& subject, SubjectPose pose)
{
    Entry* entry = Find(subject);
    // The pose must match the shape in both counts, because its values are paired with segments
    // and markers by index.
    if (!entry || pose.segments.size() != entry->shape.segments.size() ||
        pose.markers.size() != entry->shape.markers.size())
        return false;
    entry->pose = std::move(pose);
    // Detaches this subject from the stage for good, while the others stay staged. The shape is
    // unchanged, so the generation stays too.
    entry->stageIndex = -1;
    return true;
}

// An empty list is still an override: it silences the stage's unlabeled markers rather than
// handing control back to the stage.
void SceneState::SetUnlabeled(std::vector<Vec3> positions) { mUnlabeledOverride = std::move(positions); }

bool SceneState::SetSegmentOccluded(const std::string& subject, const std::string& segment, bool occluded)
{
    Entry* entry = Find(subject);
    if (!entry) return false;
    for (std::size_t i = 0; i < entry->shape.segments.size(); ++i) {
        if (entry->shape.segments[i].name == segment) {
            // The flag is kept apart from the pose, so it outlasts later SetPose calls and also
            // applies to values from the stage.
            entry->segmentOccluded[i] = occluded;
            return true;
        }
    }
    return false;
}

bool SceneState::SetMarkerOccluded(const std::string& subject, const std::string& marker, bool occluded)
{
    Entry* entry = Find(subject);
    if (!entry) return false;
    for (std::size_t i = 0; i < entry->shape.markers.size(); ++i) {
        if (entry->shape.markers[i] == marker) {
            entry->markerOccluded[i] = occluded;
            return true;
        }
    }
    return false;
}

void SceneState::SetTimecode(TimecodeStandard standard, Timecode start)
{
    mClock = TimecodeClock(standard, mFrameRate, start);
    // The next frame to be numbered gets the start label. The clock is built first, so if its
    // constructor throws, the old clock and origin both remain.
    mClockOrigin = mNextFrame;
}

std::vector<SubjectShape> SceneState::Subjects() const
{
    std::vector<SubjectShape> subjects;
    for (const auto& entry : mEntries) subjects.push_back(entry.shape);
    return subjects;
}

std::vector<wire::SubjectDescription> SceneState::Description() const
{
    std::vector<wire::SubjectDescription> subjects;
    subjects.reserve(mEntries.size());
    for (const auto& entry : mEntries) subjects.push_back(ToDescription(entry.shape));
    return subjects;
}

void SceneState::FillFrame(std::uint64_t number, FrameValues& out)
{
    const double seconds = static_cast<double>(number) / mFrameRate;
    out.frameNumber = number;
    out.generation = mGeneration;
    // With an origin of 500, frame 503 asks the clock for 3. Frame 498, numbered before the change
    // but filled after it, asks for 0 instead of wrapping below zero.
    const Timecode tc = mClock.At(number >= mClockOrigin ? number - mClockOrigin : 0);
    out.timecode = wire::Timecode(static_cast<std::uint8_t>(tc.hours), static_cast<std::uint8_t>(tc.minutes),
                                  static_cast<std::uint8_t>(tc.seconds), static_cast<std::uint8_t>(tc.frames),
                                  tc.subFrame, static_cast<std::uint8_t>(tc.standard));

    // Once every entry is scripted, the stage's poses are not computed at all.
    const bool staged = mStage &&
                        std::any_of(mEntries.begin(), mEntries.end(), [](const Entry& e) { return e.stageIndex >= 0; });
    if (staged) mStage->Pose(seconds, mStagePoses);

    out.segments.clear();
    out.markers.clear();
    static const SegmentPose kRest;
    static const MarkerPoint kOrigin;
    for (const auto& entry : mEntries) {
        const SubjectPose* pose = &entry.pose;
        if (entry.stageIndex >= 0) {
            // The stage may return fewer poses than it has subjects; a null pose then makes the
            // loops below send default values.
            pose = static_cast<std::size_t>(entry.stageIndex) < mStagePoses.size() ? &mStagePoses[entry.stageIndex]
                                                                                   : nullptr;
        }
        // The loops run over the shape, not the pose, so a short pose cannot shift the values of
        // later subjects away from their described places.
        for (std::size_t i = 0; i < entry.shape.segments.size(); ++i) {
            const bool present = pose && i < pose->segments.size();
            out.segments.push_back(ToWire(present ? pose->segments[i] : kRest, entry.segmentOccluded[i]));
        }
        for (std::size_t i = 0; i < entry.shape.markers.size(); ++i) {
            const bool present = pose && i < pose->markers.size();
            out.markers.push_back(ToWire(present ? pose->markers[i] : kOrigin, entry.markerOccluded[i]));
        }
    }

    // Points at whichever list applies, so an override is read without being copied. The override
    // wins over the stage, and with neither the list is empty.
    const std::vector<Vec3>* unlabeled = &mUnlabeled;
    if (mUnlabeledOverride) {
        unlabeled = &*mUnlabeledOverride;
    } else if (mStage) {
        mStage->Unlabeled(seconds, mUnlabeled);
    } else {
        mUnlabeled.clear();
    }
    out.unlabeled.clear();
    for (const auto& p : *unlabeled) out.unlabeled.emplace_back(p.x, p.y, p.z);
}

}  // namespace lumbrel::server
