/*
 * Builds each kind of message as a FlatBuffers envelope. The Make functions use a builder of their
 * own and return bytes with the length prefix in front, ready to send. Frames have two further
 * routes that reuse memory: FinishFrame leaves the bare envelope in the caller's builder, and
 * FrameWriter keeps both its builder and its framed output between calls. All three frame routes
 * share BuildFrameTable, so they encode the same content alike. Nothing here applies the limits;
 * that is left to the check functions.
 */
#include "lumbrel/messages.h"

#include "lumbrel/limits.h"

namespace lumbrel::wire {
namespace {

template <typename T>
Bytes Finish(flatbuffers::FlatBufferBuilder& builder, Message kind, flatbuffers::Offset<T> message)
{
    // The envelope wraps a table that is already complete, because FlatBuffers writes children
    // before the parent that refers to them. The same rule orders the steps in every function
    // below.
    builder.Finish(CreateEnvelope(builder, kind, message.Union()));
    Bytes out;
    out.reserve(kLengthPrefixBytes + builder.GetSize());
    AppendFramed(out, builder.GetBufferPointer(), builder.GetSize());
    return out;
}

// A vector offset left at zero means the field is absent. So a cleared has flag omits the vector,
// while a set flag with no values writes an empty one, and the receiver's CopyVector keeps that
// difference as hasSegments and its siblings.
flatbuffers::Offset<Frame> BuildFrameTable(flatbuffers::FlatBufferBuilder& builder, const FrameContent& content)
{
    flatbuffers::Offset<flatbuffers::Vector<const SegmentValue*>> segments;
    flatbuffers::Offset<flatbuffers::Vector<const MarkerValue*>> markers;
    flatbuffers::Offset<flatbuffers::Vector<const Vec3*>> unlabeled;
    if (content.hasSegments) segments = builder.CreateVectorOfStructs(content.segments.data(), content.segments.size());
    if (content.hasMarkers) markers = builder.CreateVectorOfStructs(content.markers.data(), content.markers.size());
    if (content.hasUnlabeled)
        unlabeled = builder.CreateVectorOfStructs(content.unlabeled.data(), content.unlabeled.size());
    return CreateFrame(builder, content.frameNumber, content.generation, &content.timecode, segments, markers,
                       unlabeled);
}

}  // namespace

Bytes MakeHello(std::uint32_t protocolVersion, std::string_view clientName)
{
    flatbuffers::FlatBufferBuilder builder;
    auto name = builder.CreateString(clientName.data(), clientName.size());
    return Finish(builder, Message::Hello, CreateHello(builder, protocolVersion, name));
}

// The frame rate is written as given, but CheckWelcome accepts only finite values above zero and a
// name within kMaxNameBytes.
Bytes MakeWelcome(std::uint32_t protocolVersion, std::string_view serverName, double frameRate, UpAxis upAxis)
{
    flatbuffers::FlatBufferBuilder builder;
    auto name = builder.CreateString(serverName.data(), serverName.size());
    return Finish(builder, Message::Welcome, CreateWelcome(builder, protocolVersion, name, frameRate, upAxis));
}

Bytes MakeGoodbye(std::string_view reason)
{
    flatbuffers::FlatBufferBuilder builder;
    auto text = builder.CreateString(reason.data(), reason.size());
    return Finish(builder, Message::Goodbye, CreateGoodbye(builder, text));
}

// Writes the subjects without checking them; CheckSubjects applies the receiver's rules to the
// same span and can be called first.
Bytes MakeSceneDescription(std::uint32_t generation, std::span<const SubjectDescription> subjects)
{
    flatbuffers::FlatBufferBuilder builder(1024);
    std::vector<flatbuffers::Offset<Subject>> subjectOffsets;
    subjectOffsets.reserve(subjects.size());
    std::vector<flatbuffers::Offset<Segment>> segmentOffsets;
    std::vector<flatbuffers::Offset<flatbuffers::String>> markerOffsets;
    for (const auto& subject : subjects) {
        // The two offset lists are shared by all subjects to save allocations, so they must be
        // emptied for each one, or a subject would also list the segments and markers of those
        // before it.
        segmentOffsets.clear();
        for (const auto& segment : subject.segments)
            segmentOffsets.push_back(CreateSegment(builder, builder.CreateString(segment.name), segment.parent));
        markerOffsets.clear();
        for (const auto& marker : subject.markers) markerOffsets.push_back(builder.CreateString(marker));
        // The name and both vectors are complete before CreateSubject starts its table, since
        // FlatBuffers does not allow a string or vector to be built inside an open table. Empty
        // lists are still written as present, empty vectors.
        auto name = builder.CreateString(subject.name);
        auto segmentVector = builder.CreateVector(segmentOffsets);
        auto markerVector = builder.CreateVector(markerOffsets);
        subjectOffsets.push_back(CreateSubject(builder, name, segmentVector, markerVector));
    }
    auto subjectVector = builder.CreateVector(subjectOffsets);
    return Finish(builder, Message::SceneDescription, CreateSceneDescription(builder, generation, subjectVector));
}

Bytes MakeFrame(const FrameContent& content)
{
    flatbuffers::FlatBufferBuilder builder(1024);
    return Finish(builder, Message::Frame, BuildFrameTable(builder, content));
}

Bytes MakeStreamOptions(DataKind kinds)
{
    flatbuffers::FlatBufferBuilder builder;
    return Finish(builder, Message::StreamOptions, CreateStreamOptions(builder, kinds));
}

Bytes MakePing(std::uint32_t sequence)
{
    flatbuffers::FlatBufferBuilder builder;
    return Finish(builder, Message::Ping, CreatePing(builder, sequence));
}

Bytes MakePong(std::uint32_t sequence)
{
    flatbuffers::FlatBufferBuilder builder;
    return Finish(builder, Message::Pong, CreatePong(builder, sequence));
}

// Leaves the envelope in builder without a length prefix, so a caller sending it over the stream
// still has to frame it. The bytes belong to the builder and last until it is cleared or used
// again.
void FinishFrame(flatbuffers::FlatBufferBuilder& builder, const FrameContent& content)
{
    // Clear drops the previous message but keeps the builder's memory, so repeated frames of
    // similar size need no new allocation.
    builder.Clear();
    auto frame = BuildFrameTable(builder, content);
    builder.Finish(CreateEnvelope(builder, Message::Frame, frame.Union()));
}

// The reference is to mFramed, which the next Build overwrites; a caller that needs the bytes
// longer must copy them.
const Bytes& FrameWriter::Build(const FrameContent& content)
{
    mBuilder.Clear();
    auto frame = BuildFrameTable(mBuilder, content);
    mBuilder.Finish(CreateEnvelope(mBuilder, Message::Frame, frame.Union()));
    // AppendFramed adds to the end, so without this the previous frame would be sent again in
    // front of the new one. Clearing keeps the capacity.
    mFramed.clear();
    AppendFramed(mFramed, mBuilder.GetBufferPointer(), mBuilder.GetSize());
    return mFramed;
}

}  // namespace lumbrel::wire
