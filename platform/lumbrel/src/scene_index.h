// The scene description of one generation, decoded once and indexed for name lookups, so
// that reading a frame's values by name is a hash lookup without allocation.
//
//   auto scene = SceneIndex::Build(*description);       // description passed the checks
//   if (const SubjectEntry* alpha = scene->FindSubject("Alpha"))
//       std::uint32_t hip = alpha->FindSegment("Hip");  // kNotFound when absent
//
// Immutable once built; shared (shared_ptr<const>) by every frame of its generation. Of two
// equal names the first is found.
#pragma once

#include "lumbrel/lumbrel_generated.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumbrel::client {

inline constexpr std::uint32_t kNotFound = 0xffffffffu;

using NameIndex = std::unordered_map<std::string_view, std::uint32_t>;

struct SegmentEntry {
    std::string name;
    std::int32_t parent = -1;  // index within the subject, -1 for a root
    bool firstOfName = true;   // no segment before it in its subject has its name
};

struct SubjectEntry {
    std::string name;
    bool firstOfName = true;  // no subject before it has its name
    std::vector<SegmentEntry> segments;
    std::vector<std::string> markers;
    std::uint32_t firstSegment = 0;  // position of segment 0 in a frame's segment values
    std::uint32_t firstMarker = 0;   // position of marker 0 in a frame's marker values
    NameIndex segmentIndex;
    NameIndex markerIndex;

    std::uint32_t FindSegment(std::string_view name) const;
    std::uint32_t FindMarker(std::string_view name) const;
};

class SceneIndex {
public:
    static std::shared_ptr<const SceneIndex> Build(const wire::SceneDescription& description);

    std::uint32_t Generation() const { return mGeneration; }
    const std::vector<SubjectEntry>& Subjects() const { return mSubjects; }
    const SubjectEntry* FindSubject(std::string_view name) const;
    std::uint32_t SegmentCount() const { return mSegmentCount; }
    std::uint32_t MarkerCount() const { return mMarkerCount; }

private:
    std::uint32_t mGeneration = 0;
    std::uint32_t mSegmentCount = 0;
    std::uint32_t mMarkerCount = 0;
    std::vector<SubjectEntry> mSubjects;
    NameIndex mSubjectIndex;
};

}  // namespace lumbrel::client
