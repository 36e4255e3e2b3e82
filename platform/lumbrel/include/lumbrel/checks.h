// Checks a receiver runs on every Lumbrel message before it uses it. A message that fails
// is a bad message: the receiver closes the connection with the reason returned here.
//
//   std::string reason;
//   const Envelope* envelope = VerifyEnvelope(data, size, reason);
//   if (!envelope) close(reason);
//   if (auto* scene = envelope->message_as_SceneDescription())
//       if (auto problem = CheckSceneDescription(*scene)) close(*problem);
//
// VerifyEnvelope runs the FlatBuffers Verifier (bounded depth and table count); nothing of
// a buffer may be read before it passed. The other checks assume a verified buffer. They
// allocate only to describe a failure.
#pragma once

#include "lumbrel/lumbrel_generated.h"
#include "lumbrel/messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumbrel::wire {

// The root Envelope of a verified buffer that carries a known message kind, or nullptr
// with reason set. The buffer must start on an 8-byte boundary (as a std::vector's
// storage does): the verifier checks alignment relative to the start only, and frame
// values are doubles.
const Envelope* VerifyEnvelope(const std::uint8_t* data, std::size_t size, std::string& reason);

// Welcome: a finite frame rate above zero, a server name within bounds.
std::optional<std::string> CheckWelcome(const Welcome& welcome);

// Every subject and segment and marker is named (1 to kMaxNameBytes bytes, no NUL); counts
// within bounds; every parent is -1 or the index of another segment of the same subject;
// the parent links of each subject form trees (no cycle).
std::optional<std::string> CheckSceneDescription(const SceneDescription& scene);

// The same bounds, checked by a sender on the subjects it is about to describe, so that it
// never serves a scene that every receiver drops.
std::optional<std::string> CheckSubjects(std::span<const SubjectDescription> subjects);

// What a frame must match: the generation and total counts of the description in force.
struct DescriptionShape {
    std::uint32_t generation = 0;
    std::uint32_t segmentCount = 0;  // over all subjects
    std::uint32_t markerCount = 0;   // over all subjects
};

// The shape of a description that passed CheckSceneDescription.
DescriptionShape ShapeOf(const SceneDescription& scene);

// The frame's generation is the description's and every present list has the
// description's count (unlabeled: at most kMaxUnlabeledMarkers).
std::optional<std::string> CheckFrame(const Frame& frame, const DescriptionShape& shape);

}  // namespace lumbrel::wire
