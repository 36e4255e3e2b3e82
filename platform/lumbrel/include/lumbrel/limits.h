// Bounds of the Lumbrel wire protocol, shared by the client and the server.
//
// A receiver rejects any message beyond these bounds before it allocates for it, so a
// faulty or hostile peer can make it close the connection but never exhaust its memory.
// The bounds are far above any real capture volume (a large stage tracks a few dozen
// performers with under a hundred segments and markers each) and small enough that the
// largest legal frame still fits in one message:
//   256 subjects x 512 segments x 64 bytes  =  8 MiB of segment values
//   256 subjects x 512 markers  x 32 bytes  =  4 MiB of marker values
//   65536 unlabeled markers     x 24 bytes  = 1.5 MiB
// which stays under kMaxMessageBytes together with the FlatBuffers overhead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbrel::wire {

// Version spoken by this build; Hello and Welcome carry it and must agree.
inline constexpr std::uint32_t kProtocolVersion = 1;

// Size of the little-endian length that precedes every buffer on the stream.
inline constexpr std::size_t kLengthPrefixBytes = 4;

// Largest buffer (without its length prefix) a receiver accepts.
inline constexpr std::uint32_t kMaxMessageBytes = 16u * 1024u * 1024u;

inline constexpr std::uint32_t kMaxSubjects = 256;
inline constexpr std::uint32_t kMaxSegmentsPerSubject = 512;
inline constexpr std::uint32_t kMaxMarkersPerSubject = 512;
inline constexpr std::uint32_t kMaxUnlabeledMarkers = 65536;

// Names are what a person types in a capture application; 255 bytes is generous and keeps
// a description of maximal counts within the message limit.
inline constexpr std::size_t kMaxNameBytes = 255;

// Nesting of a legal Envelope is 4 tables deep (Envelope, SceneDescription, Subject,
// Segment); the verifier's limits leave room above that and stop pathological buffers.
inline constexpr std::uint32_t kVerifierMaxDepth = 16;
inline constexpr std::uint32_t kVerifierMaxTables = 1u << 20;

}  // namespace lumbrel::wire
