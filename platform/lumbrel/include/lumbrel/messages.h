// Builders of every Lumbrel message kind. Each returns (or fills) a framed message, ready to
// be written to the socket as it is: the length prefix followed by the Envelope buffer.
//
//   auto hello = lumbrel::wire::MakeHello(kProtocolVersion, "lumbrel-probe");
//   asio::write(socket, asio::buffer(hello));
//
//   FrameWriter frames;                         // server: one per connection or tick loop
//   const Bytes& bytes = frames.Build(content); // reuses its memory from tick to tick
//
// Frame values are the generated structs (SegmentValue, MarkerValue, Vec3, Timecode); the
// segments and markers of a frame are the subjects' lists concatenated in subject order.
#pragma once

#include "lumbrel/framing.h"
#include "lumbrel/lumbrel_generated.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel::wire {

struct SegmentDescription {
    std::string name;
    std::int32_t parent = -1;  // index within the same subject, -1 for a root
};

struct SubjectDescription {
    std::string name;
    std::vector<SegmentDescription> segments;
    std::vector<std::string> markers;
};

// What one Frame carries. A kind left out (has* false) is absent from the message, as
// for a client that did not ask for it.
struct FrameContent {
    std::uint64_t frameNumber = 0;
    std::uint32_t generation = 0;
    Timecode timecode{};
    bool hasSegments = false;
    bool hasMarkers = false;
    bool hasUnlabeled = false;
    std::span<const SegmentValue> segments;
    std::span<const MarkerValue> markers;
    std::span<const Vec3> unlabeled;
};

Bytes MakeHello(std::uint32_t protocolVersion, std::string_view clientName);
Bytes MakeWelcome(std::uint32_t protocolVersion, std::string_view serverName, double frameRate, UpAxis upAxis);
Bytes MakeGoodbye(std::string_view reason);
Bytes MakeSceneDescription(std::uint32_t generation, std::span<const SubjectDescription> subjects);
Bytes MakeFrame(const FrameContent& content);
Bytes MakeStreamOptions(DataKind kinds);
Bytes MakePing(std::uint32_t sequence);
Bytes MakePong(std::uint32_t sequence);

// Finishes `builder` (cleared first, so its memory is reused) with a Frame envelope and no
// length prefix: for senders that write the prefix and the body as two buffers of one
// gather write instead of copying the body behind the prefix.
void FinishFrame(flatbuffers::FlatBufferBuilder& builder, const FrameContent& content);

// Builds frames tick after tick without allocating once its buffers have grown.
class FrameWriter {
public:
    // The framed message; valid until the next Build.
    const Bytes& Build(const FrameContent& content);

private:
    flatbuffers::FlatBufferBuilder mBuilder{4096};
    Bytes mFramed;
};

}  // namespace lumbrel::wire
