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

#include <cstddef>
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

// The names a by-name value query gives for each segment and each marker, laid out one after
// another in scene order, so that a query told where to look checks one short run of bytes
// instead of visiting the subject's and the entry's records:
//
//   [subject bytes][root] subject name NUL entry name NUL
//
// The byte count is the subject name's without its NUL (names hold no NUL byte and fit it:
// kMaxNameBytes); root is 1 for a segment without a parent, 0 for a marker.
namespace entry_key {
inline constexpr std::size_t kSubjectBytes = 0;
inline constexpr std::size_t kRoot = 1;
inline constexpr std::size_t kNames = 2;
}  // namespace entry_key

class SceneIndex {
public:
    static std::shared_ptr<const SceneIndex> Build(const wire::SceneDescription& description);

    // The keys' bytes, and where the key of segment (or marker) `value` starts in them: the
    // entry's position in a frame's segment (or marker) values, over all subjects.
    const char* KeyText() const { return mKeyText.data(); }
    std::uint32_t SegmentKey(std::uint32_t value) const { return mSegmentKeys[value]; }
    std::uint32_t MarkerKey(std::uint32_t value) const { return mMarkerKeys[value]; }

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
    std::string mKeyText;
    std::vector<std::uint32_t> mSegmentKeys;
    std::vector<std::uint32_t> mMarkerKeys;
};

}  // namespace lumbrel::client
