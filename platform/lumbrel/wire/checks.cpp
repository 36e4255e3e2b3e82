#include "lumbrel/checks.h"

#include "lumbrel/limits.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace lumbrel::wire {
namespace {

std::optional<std::string> CheckName(const flatbuffers::String* name, const std::string& what)
{
    if (!name || name->size() == 0) return what + " has no name";
    if (name->size() > kMaxNameBytes)
        return what + " has a name of " + std::to_string(name->size()) + " bytes (limit " +
               std::to_string(kMaxNameBytes) + ")";
    if (std::memchr(name->data(), '\0', name->size())) return what + " has a name containing a NUL byte";
    return std::nullopt;
}

std::optional<std::string> CheckSegmentTree(const flatbuffers::Vector<flatbuffers::Offset<Segment>>& segments,
                                            const std::string& subjectName)
{
    const auto count = static_cast<std::int64_t>(segments.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t parent = segments.Get(static_cast<flatbuffers::uoffset_t>(i))->parent();
        if (parent < -1 || parent >= count)
            return "segment " + std::to_string(i) + " of subject '" + subjectName + "' names parent " +
                   std::to_string(parent) + ", which is not a segment of that subject";
    }
    // 0 unvisited, 1 on the path being walked, 2 known to reach a root.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(count), 0);
    for (std::int64_t start = 0; start < count; ++start) {
        std::int64_t node = start;
        while (node >= 0 && state[static_cast<std::size_t>(node)] == 0) {
            state[static_cast<std::size_t>(node)] = 1;
            node = segments.Get(static_cast<flatbuffers::uoffset_t>(node))->parent();
        }
        if (node >= 0 && state[static_cast<std::size_t>(node)] == 1)
            return "the parent links of subject '" + subjectName + "' form a cycle through segment " +
                   std::to_string(node);
        for (node = start; node >= 0 && state[static_cast<std::size_t>(node)] == 1;
             node = segments.Get(static_cast<flatbuffers::uoffset_t>(node))->parent())
            state[static_cast<std::size_t>(node)] = 2;
    }
    return std::nullopt;
}

// The Verifier checks a vector's length field for 4-byte alignment but not its struct
// elements for theirs; a buffer with a shifted vector of doubles would pass it and then be
// read misaligned. (An empty vector has nothing to read, and builders leave it unaligned.)
template <typename T>
bool ElementsAligned(const flatbuffers::Vector<const T*>* vector)
{
    return !vector || vector->size() == 0 || reinterpret_cast<std::uintptr_t>(vector->Data()) % alignof(T) == 0;
}

}  // namespace

const Envelope* VerifyEnvelope(const std::uint8_t* data, std::size_t size, std::string& reason)
{
    if (!data || size == 0 || size > kMaxMessageBytes) {
        reason = "message size " + std::to_string(size) + " is outside 1.." + std::to_string(kMaxMessageBytes);
        return nullptr;
    }
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) != 0) {
        reason = "message buffer is not aligned for reading (a receiver fault, not the peer's)";
        return nullptr;
    }
    flatbuffers::Verifier verifier(data, size, kVerifierMaxDepth, kVerifierMaxTables);
    if (!VerifyEnvelopeBuffer(verifier)) {
        reason = "message failed verification (not a well-formed Lumbrel envelope)";
        return nullptr;
    }
    const Envelope* envelope = GetEnvelope(data);
    if (envelope->message_type() == Message::NONE || envelope->message() == nullptr) {
        reason = "message carries no known message kind";
        return nullptr;
    }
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
    if (!std::isfinite(welcome.frame_rate()) || welcome.frame_rate() <= 0)
        return "Welcome states frame rate " + std::to_string(welcome.frame_rate()) + ", not a positive number";
    if (welcome.server_name() && welcome.server_name()->size() > kMaxNameBytes) return "Welcome server name is too long";
    return std::nullopt;
}

std::optional<std::string> CheckSceneDescription(const SceneDescription& scene)
{
    const auto* subjects = scene.subjects();
    if (!subjects) return std::nullopt;
    if (subjects->size() > kMaxSubjects)
        return "scene description has " + std::to_string(subjects->size()) + " subjects (limit " +
               std::to_string(kMaxSubjects) + ")";
    for (flatbuffers::uoffset_t s = 0; s < subjects->size(); ++s) {
        const Subject* subject = subjects->Get(s);
        if (auto problem = CheckName(subject->name(), "subject " + std::to_string(s))) return problem;
        const std::string subjectName = subject->name()->str();
        if (const auto* segments = subject->segments()) {
            if (segments->size() > kMaxSegmentsPerSubject)
                return "subject '" + subjectName + "' has " + std::to_string(segments->size()) +
                       " segments (limit " + std::to_string(kMaxSegmentsPerSubject) + ")";
            for (flatbuffers::uoffset_t i = 0; i < segments->size(); ++i)
                if (auto problem = CheckName(segments->Get(i)->name(),
                                             "segment " + std::to_string(i) + " of subject '" + subjectName + "'"))
                    return problem;
            if (auto problem = CheckSegmentTree(*segments, subjectName)) return problem;
        }
        if (const auto* markers = subject->markers()) {
            if (markers->size() > kMaxMarkersPerSubject)
                return "subject '" + subjectName + "' has " + std::to_string(markers->size()) +
                       " markers (limit " + std::to_string(kMaxMarkersPerSubject) + ")";
            for (flatbuffers::uoffset_t i = 0; i < markers->size(); ++i)
                if (auto problem = CheckName(markers->Get(i),
                                             "marker " + std::to_string(i) + " of subject '" + subjectName + "'"))
                    return problem;
        }
    }
    return std::nullopt;
}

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
    if (frame.generation() != shape.generation)
        return "frame " + std::to_string(frame.frame_number()) + " belongs to description generation " +
               std::to_string(frame.generation()) + ", but generation " + std::to_string(shape.generation) +
               " is in force";
    if (frame.segments() && frame.segments()->size() != shape.segmentCount)
        return "frame " + std::to_string(frame.frame_number()) + " carries " +
               std::to_string(frame.segments()->size()) + " segment values for " +
               std::to_string(shape.segmentCount) + " described segments";
    if (frame.markers() && frame.markers()->size() != shape.markerCount)
        return "frame " + std::to_string(frame.frame_number()) + " carries " + std::to_string(frame.markers()->size()) +
               " marker values for " + std::to_string(shape.markerCount) + " described markers";
    if (frame.unlabeled() && frame.unlabeled()->size() > kMaxUnlabeledMarkers)
        return "frame " + std::to_string(frame.frame_number()) + " carries " +
               std::to_string(frame.unlabeled()->size()) + " unlabeled markers (limit " +
               std::to_string(kMaxUnlabeledMarkers) + ")";
    return std::nullopt;
}

}  // namespace lumbrel::wire
