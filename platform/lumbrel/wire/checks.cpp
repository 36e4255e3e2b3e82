/*
 * Decides whether wire data may be used, in two stages: VerifyEnvelope establishes that the bytes
 * form a readable buffer, and the Check functions then test the contents against limits and
 * against each other. Scene rules are written once in CheckDescription and reach their data
 * through small accessor types, so a received buffer and a sender's own subjects meet the same
 * tests. ShapeOf condenses an accepted description into the totals that CheckFrame compares each
 * frame with. A problem is returned as readable text, and the first one found ends the check.
 */
#include "lumbrel/checks.h"

#include "lumbrel/limits.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace lumbrel::wire {
namespace {

// `what` begins the message and names the item, as in "marker 4 of subject 'Alpha' has no name".
// The NUL test matters because scene keys end each name with a NUL, and an embedded one would cut
// the name short for a reader.
std::optional<std::string> CheckName(std::string_view name, const std::string& what)
{
    if (name.empty()) return what + " has no name";
    if (name.size() > kMaxNameBytes)
        return what + " has a name of " + std::to_string(name.size()) + " bytes (limit " +
               std::to_string(kMaxNameBytes) + ")";
    if (name.find('\0') != std::string_view::npos) return what + " has a name containing a NUL byte";
    return std::nullopt;
}

// Every parent is -1 or a segment of the subject, and following parents always ends at a
// root. `parent(i)` gives segment i's parent index.
template <typename Parent>
std::optional<std::string> CheckSegmentTree(std::int64_t count, const Parent& parent, const std::string& subjectName)
{
    // The range test covers every segment before any link is followed, because the walk below uses
    // parent values as indices into state. With 3 segments the accepted parents are -1 to 2.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t p = parent(i);
        if (p < -1 || p >= count)
            return "segment " + std::to_string(i) + " of subject '" + subjectName + "' names parent " +
                   std::to_string(p) + ", which is not a segment of that subject";
    }
    // 0 unvisited, 1 on the path being walked, 2 known to reach a root.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(count), 0);
    // Each walk climbs until it passes a root or meets a segment already visited. With parents {1,
    // 2, 0} the walk from 0 marks 0, 1 and 2, returns to 0 while it is still 1, and reports a
    // cycle. With {-1, 0, 0} the walk from 1 stops at segment 0, already 2, and is fine. Segments
    // marked 2 are not climbed again, so the total work grows linearly with count.
    for (std::int64_t start = 0; start < count; ++start) {
        std::int64_t node = start;
        while (node >= 0 && state[static_cast<std::size_t>(node)] == 0) {
            state[static_cast<std::size_t>(node)] = 1;
            node = parent(node);
        }
        if (node >= 0 && state[static_cast<std::size_t>(node)] == 1)
            return "the parent links of subject '" + subjectName + "' form a cycle through segment " +
                   std::to_string(node);
        // The finished path is relabelled before the next start. If it stayed at 1, a sibling
        // reaching the same ancestor would look like a cycle.
        for (node = start; node >= 0 && state[static_cast<std::size_t>(node)] == 1; node = parent(node))
            state[static_cast<std::size_t>(node)] = 2;
    }
    return std::nullopt;
}

// A subject's segments or markers (kind) are at most limit, each with a name CheckName
// accepts; `name(i)` gives part i's name.
template <typename Name>
std::optional<std::string> CheckParts(const std::string& subjectName, const char* kind, std::size_t count,
                                      std::size_t limit, const Name& name)
{
    // The count is tested first, so an oversized list is refused without visiting its names.
    if (count > limit)
        return "subject '" + subjectName + "' has " + std::to_string(count) + " " + kind + "s (limit " +
               std::to_string(limit) + ")";
    for (std::size_t i = 0; i < count; ++i)
        if (auto problem = CheckName(name(i),
                                     std::string(kind) + " " + std::to_string(i) + " of subject '" + subjectName + "'"))
            return problem;
    return std::nullopt;
}

// The bounds of a description, over any form of it: a received buffer or a sender's own
// subjects. `Access` gives, for subject s: Subjects(), Name(s), Segments(s), SegmentName(s, i),
// Parent(s, i), Markers(s), MarkerName(s, i); names as std::string_view.
template <typename Access>
std::optional<std::string> CheckDescription(const Access& access)
{
    // Repeated names are not refused here; SceneIndex resolves them by letting the first one win.
    // The number of subjects is bounded before the loop, which keeps the work on a hostile or
    // broken description limited.
    const std::size_t subjects = access.Subjects();
    if (subjects > kMaxSubjects)
        return "scene description has " + std::to_string(subjects) + " subjects (limit " +
               std::to_string(kMaxSubjects) + ")";
    for (std::size_t s = 0; s < subjects; ++s) {
        // The name is checked before it is copied into subjectName, so the messages about the
        // subject's parts quote a name of bounded length.
        if (auto problem = CheckName(access.Name(s), "subject " + std::to_string(s))) return problem;
        const std::string subjectName(access.Name(s));
        const std::size_t segments = access.Segments(s);
        const auto segmentName = [&](std::size_t i) { return access.SegmentName(s, i); };
        // This has to come before CheckSegmentTree, which allocates one state byte per segment;
        // the limit tested here bounds that allocation.
        if (auto problem = CheckParts(subjectName, "segment", segments, kMaxSegmentsPerSubject, segmentName))
            return problem;
        const auto parent = [&](std::int64_t i) -> std::int64_t {
            return access.Parent(s, static_cast<std::size_t>(i));
        };
        if (auto problem = CheckSegmentTree(static_cast<std::int64_t>(segments), parent, subjectName)) return problem;
        const auto markerName = [&](std::size_t i) { return access.MarkerName(s, i); };
        if (auto problem = CheckParts(subjectName, "marker", access.Markers(s), kMaxMarkersPerSubject, markerName))
            return problem;
    }
    return std::nullopt;
}

// A missing string becomes an empty view, so CheckName reports an absent name and an empty one
// alike, as "has no name".
std::string_view View(const flatbuffers::String* text)
{
    return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

// A verified SceneDescription buffer; absent vectors count as empty.
struct BufferAccess {
    // May be null. Subjects() then gives 0, so CheckDescription never gets as far as At(), which
    // dereferences it.
    const flatbuffers::Vector<flatbuffers::Offset<Subject>>* subjects;
    const Subject& At(std::size_t s) const { return *subjects->Get(static_cast<flatbuffers::uoffset_t>(s)); }
    std::size_t Subjects() const { return subjects ? subjects->size() : 0; }
    std::string_view Name(std::size_t s) const { return View(At(s).name()); }
    std::size_t Segments(std::size_t s) const { return At(s).segments() ? At(s).segments()->size() : 0; }
    std::string_view SegmentName(std::size_t s, std::size_t i) const
    {
        return View(At(s).segments()->Get(static_cast<flatbuffers::uoffset_t>(i))->name());
    }
    std::int64_t Parent(std::size_t s, std::size_t i) const
    {
        return At(s).segments()->Get(static_cast<flatbuffers::uoffset_t>(i))->parent();
    }
    std::size_t Markers(std::size_t s) const { return At(s).markers() ? At(s).markers()->size() : 0; }
    std::string_view MarkerName(std::size_t s, std::size_t i) const
    {
        return View(At(s).markers()->Get(static_cast<flatbuffers::uoffset_t>(i)));
    }
};

// The same interface over a sender's own structures. It holds only a span, so the subjects must
// outlive the check.
struct SubjectsAccess {
    std::span<const SubjectDescription> subjects;
    std::size_t Subjects() const { return subjects.size(); }
    std::string_view Name(std::size_t s) const { return subjects[s].name; }
    std::size_t Segments(std::size_t s) const { return subjects[s].segments.size(); }
    std::string_view SegmentName(std::size_t s, std::size_t i) const { return subjects[s].segments[i].name; }
    std::int64_t Parent(std::size_t s, std::size_t i) const { return subjects[s].segments[i].parent; }
    std::size_t Markers(std::size_t s) const { return subjects[s].markers.size(); }
    std::string_view MarkerName(std::size_t s, std::size_t i) const { return subjects[s].markers[i]; }
};

// The Verifier checks a vector's length field for 4-byte alignment but not its struct
// elements for theirs; a buffer with a shifted vector of doubles would pass it and then be
// read misaligned. (An empty vector has nothing to read, and builders leave it unaligned.)
template <typename T>
bool ElementsAligned(const flatbuffers::Vector<const T*>* vector)
{
    // Tests the address of the first element; the rest follow at multiples of sizeof(T), which is
    // itself a multiple of alignof(T).
    return !vector || vector->size() == 0 || reinterpret_cast<std::uintptr_t>(vector->Data()) % alignof(T) == 0;
}

}  // namespace

// On success the result points into data, so the buffer must stay alive and unchanged while the
// envelope is used. reason is written only on failure, and a null result means it has been set.
const Envelope* VerifyEnvelope(const std::uint8_t* data, std::size_t size, std::string& reason)
{
    if (!data || size == 0 || size > kMaxMessageBytes) {
        reason = "message size " + std::to_string(size) + " is outside 1.." + std::to_string(kMaxMessageBytes);
        return nullptr;
    }
    // FlatBuffers aligns values relative to the start of the buffer, so the start itself must suit
    // the largest scalar read, a double. MessageAssembler meets this by copying each body into its
    // own storage.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) != 0) {
        reason = "message buffer is not aligned for reading (a receiver fault, not the peer's)";
        return nullptr;
    }
    // The depth and table limits stop verification of a message that nests deeply or refers to
    // very many tables.
    flatbuffers::Verifier verifier(data, size, kVerifierMaxDepth, kVerifierMaxTables);
    if (!VerifyEnvelopeBuffer(verifier)) {
        reason = "message failed verification (not a well-formed Lumbrel envelope)";
        return nullptr;
    }
    const Envelope* envelope = GetEnvelope(data);
    // A type without a value, or a value without a type, would make message_as_ return null later
    // on, where StreamDecoder dereferences the result.
    if (envelope->message_type() == Message::NONE || envelope->message() == nullptr) {
        reason = "message carries no known message kind";
        return nullptr;
    }
    // message_as_Frame gives null for other message kinds, which therefore skip the alignment
    // test. It runs after the Verifier, because the vectors can be reached only once their offsets
    // are known to be in bounds.
    if (const Frame* frame = envelope->message_as_Frame();
        frame && !(ElementsAligned(frame->segments()) && ElementsAligned(frame->markers()) &&
                   ElementsAligned(frame->unlabeled()))) {
        reason = "message failed verification (frame values are not aligned)";
        return nullptr;
    }
    return envelope;
}

std::optional<std::string> CheckWelcome(const Welcome& welcome)
{
    // NaN compares false with <= 0 and infinity is greater than 0, so the isfinite test is what
    // rejects both.
    if (!std::isfinite(welcome.frame_rate()) || welcome.frame_rate() <= 0)
        return "Welcome states frame rate " + std::to_string(welcome.frame_rate()) + ", not a positive number";
    // The server name is optional: an absent or empty one passes, unlike the names in a scene.
    if (welcome.server_name() && welcome.server_name()->size() > kMaxNameBytes)
        return "Welcome server name is too long";
    return std::nullopt;
}

std::optional<std::string> CheckSceneDescription(const SceneDescription& scene)
{
    return CheckDescription(BufferAccess{scene.subjects()});
}

std::optional<std::string> CheckSubjects(std::span<const SubjectDescription> subjects)
{
    return CheckDescription(SubjectsAccess{subjects});
}

// Adds up the counts over all subjects: 3 segments and 4 markers in one, 2 segments and none in
// the next, give 5 and 4. The sums are meant for a description that has passed
// CheckSceneDescription, which bounds each count.
DescriptionShape ShapeOf(const SceneDescription& scene)
{
    DescriptionShape shape;
    shape.generation = scene.generation();
    if (const auto* subjects = scene.subjects())
        for (const Subject* subject : *subjects) {
            if (subject->segments()) shape.segmentCount += subject->segments()->size();
            if (subject->markers()) shape.markerCount += subject->markers()->size();
        }
    return shape;
}

std::optional<std::string> CheckFrame(const Frame& frame, const DescriptionShape& shape)
{
    // Generation comes first, since comparing counts says nothing when the frame was built for
    // another description. Two descriptions can have equal totals but different names, and the
    // counts alone would let such a frame through.
    if (frame.generation() != shape.generation)
        return "frame " + std::to_string(frame.frame_number()) + " belongs to description generation " +
               std::to_string(frame.generation()) + ", but generation " + std::to_string(shape.generation) +
               " is in force";
    // An absent vector passes, as a frame may leave out a kind of data. A vector that is present
    // must cover each described segment, so an empty one passes only when the description has no
    // segments.
    if (frame.segments() && frame.segments()->size() != shape.segmentCount)
        return "frame " + std::to_string(frame.frame_number()) + " carries " +
               std::to_string(frame.segments()->size()) + " segment values for " + std::to_string(shape.segmentCount) +
               " described segments";
    if (frame.markers() && frame.markers()->size() != shape.markerCount)
        return "frame " + std::to_string(frame.frame_number()) + " carries " + std::to_string(frame.markers()->size()) +
               " marker values for " + std::to_string(shape.markerCount) + " described markers";
    // Unlabeled markers have no entry in the description to match, so only an upper limit applies.
    if (frame.unlabeled() && frame.unlabeled()->size() > kMaxUnlabeledMarkers)
        return "frame " + std::to_string(frame.frame_number()) + " carries " +
               std::to_string(frame.unlabeled()->size()) + " unlabeled markers (limit " +
               std::to_string(kMaxUnlabeledMarkers) + ")";
    return std::nullopt;
}

}  // namespace lumbrel::wire
