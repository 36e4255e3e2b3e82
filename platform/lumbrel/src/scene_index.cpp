/*
 * Turns a checked scene description into an immutable lookup structure. Build copies names and
 * parents out of the message while adding up segment and marker counts, then makes the name
 * indices over the copied strings, and last lays out the packed key text with its offset tables.
 * That order matters, because the indices hold views into the strings and the keys follow the
 * final subject order. Lookups go through one helper that turns a miss into kNotFound, which
 * FindSubject turns into a null pointer.
 */
#include "scene_index.h"

#include "lumbrel/limits.h"

namespace lumbrel::client {
namespace {

std::uint32_t Find(const NameIndex& index, std::string_view name)
{
    const auto found = index.find(name);
    return found == index.end() ? kNotFound : found->second;
}

}  // namespace

// The result counts within this subject; adding firstSegment gives the position in a frame's
// segment values, and kNotFound must be ruled out before adding.
std::uint32_t SubjectEntry::FindSegment(std::string_view name) const { return Find(segmentIndex, name); }
std::uint32_t SubjectEntry::FindMarker(std::string_view name) const { return Find(markerIndex, name); }

// The pointer refers into mSubjects, so it is good only while the caller keeps the SceneIndex
// alive.
const SubjectEntry* SceneIndex::FindSubject(std::string_view name) const
{
    const std::uint32_t index = Find(mSubjectIndex, name);
    return index == kNotFound ? nullptr : &mSubjects[index];
}

// Expects a description that CheckSceneDescription accepted: names are dereferenced here without a
// null test, and their lengths are trusted to fit one byte in the keys.
std::shared_ptr<const SceneIndex> SceneIndex::Build(const wire::SceneDescription& description)
{
    auto scene = std::make_shared<SceneIndex>();
    scene->mGeneration = description.generation();
    if (const auto* subjects = description.subjects()) {
        scene->mSubjects.reserve(subjects->size());
        for (const wire::Subject* subject : *subjects) {
            SubjectEntry& entry = scene->mSubjects.emplace_back();
            entry.name = subject->name()->str();
            // The running totals are read before this subject's own entries are added. With
            // subjects of 3 and 2 segments, firstSegment becomes 0 and then 3, and mSegmentCount
            // ends at 5.
            entry.firstSegment = scene->mSegmentCount;
            entry.firstMarker = scene->mMarkerCount;
            if (const auto* segments = subject->segments()) {
                entry.segments.reserve(segments->size());
                for (const wire::Segment* segment : *segments)
                    entry.segments.push_back({segment->name()->str(), segment->parent()});
            }
            if (const auto* markers = subject->markers()) {
                entry.markers.reserve(markers->size());
                for (const flatbuffers::String* marker : *markers) entry.markers.push_back(marker->str());
            }
            scene->mSegmentCount += static_cast<std::uint32_t>(entry.segments.size());
            scene->mMarkerCount += static_cast<std::uint32_t>(entry.markers.size());
        }
    }
    // The indices hold views of the names, so they are made once every string has its place.
    for (std::uint32_t s = 0; s < scene->mSubjects.size(); ++s) {
        SubjectEntry& entry = scene->mSubjects[s];
        // emplace leaves an existing entry alone and reports false, so a repeated name keeps
        // pointing at its first subject and the later one gets firstOfName = false.
        entry.firstOfName = scene->mSubjectIndex.emplace(entry.name, s).second;
        entry.segmentIndex.reserve(entry.segments.size());
        for (std::uint32_t i = 0; i < entry.segments.size(); ++i)
            entry.segments[i].firstOfName = entry.segmentIndex.emplace(entry.segments[i].name, i).second;
        entry.markerIndex.reserve(entry.markers.size());
        for (std::uint32_t i = 0; i < entry.markers.size(); ++i) entry.markerIndex.emplace(entry.markers[i], i);
    }
    // Segment keys, then marker keys, each kind in the order of the frame's values.
    static_assert(wire::kMaxNameBytes <= 255, "a key holds its subject name's byte count in one byte");
    // For a root segment "Hip" of subject "Alpha" this appends the bytes 5 and 1, then "Alpha" NUL
    // "Hip" NUL: 12 bytes in all, so a key added at offset 0 puts the next one at 12.
    const auto addKey = [&](const std::string& subject, const std::string& entry, bool root) {
        // An offset is kept rather than a pointer, since mKeyText may move its bytes as it grows.
        const auto at = static_cast<std::uint32_t>(scene->mKeyText.size());
        scene->mKeyText += static_cast<char>(subject.size());
        scene->mKeyText += static_cast<char>(root ? 1 : 0);
        scene->mKeyText.append(subject.c_str(), subject.size() + 1);
        scene->mKeyText.append(entry.c_str(), entry.size() + 1);
        return at;
    };
    scene->mSegmentKeys.reserve(scene->mSegmentCount);
    scene->mMarkerKeys.reserve(scene->mMarkerCount);
    // Walking subjects and their segments in order puts the key of segment i at
    // mSegmentKeys[firstSegment + i], the same position its value has in a frame.
    for (const SubjectEntry& subject : scene->mSubjects)
        for (const SegmentEntry& segment : subject.segments)
            scene->mSegmentKeys.push_back(addKey(subject.name, segment.name, segment.parent < 0));
    for (const SubjectEntry& subject : scene->mSubjects)
        for (const std::string& marker : subject.markers)
            scene->mMarkerKeys.push_back(addKey(subject.name, marker, false));
    return scene;
}

}  // namespace lumbrel::client
