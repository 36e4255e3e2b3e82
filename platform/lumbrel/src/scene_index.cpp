#include "scene_index.h"

namespace lumbrel::client {
namespace {

std::uint32_t Find(const NameIndex& index, std::string_view name)
{
    const auto found = index.find(name);
    return found == index.end() ? kNotFound : found->second;
}

}  // namespace

std::uint32_t SubjectEntry::FindSegment(std::string_view name) const { return Find(segmentIndex, name); }
std::uint32_t SubjectEntry::FindMarker(std::string_view name) const { return Find(markerIndex, name); }

const SubjectEntry* SceneIndex::FindSubject(std::string_view name) const
{
    const std::uint32_t index = Find(mSubjectIndex, name);
    return index == kNotFound ? nullptr : &mSubjects[index];
}

std::shared_ptr<const SceneIndex> SceneIndex::Build(const wire::SceneDescription& description)
{
    auto scene = std::make_shared<SceneIndex>();
    scene->mGeneration = description.generation();
    if (const auto* subjects = description.subjects()) {
        scene->mSubjects.reserve(subjects->size());
        for (const wire::Subject* subject : *subjects) {
            SubjectEntry& entry = scene->mSubjects.emplace_back();
            entry.name = subject->name()->str();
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
        entry.firstOfName = scene->mSubjectIndex.emplace(entry.name, s).second;
        entry.segmentIndex.reserve(entry.segments.size());
        for (std::uint32_t i = 0; i < entry.segments.size(); ++i)
            entry.segments[i].firstOfName = entry.segmentIndex.emplace(entry.segments[i].name, i).second;
        entry.markerIndex.reserve(entry.markers.size());
        for (std::uint32_t i = 0; i < entry.markers.size(); ++i) entry.markerIndex.emplace(entry.markers[i], i);
    }
    return scene;
}

}  // namespace lumbrel::client
