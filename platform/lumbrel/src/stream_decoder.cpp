/*
 * Takes raw message bytes through verification and content checks, then either replaces the
 * current scene or fills and publishes a frame. A scene description sets both the index that
 * frames will share and the shape that later frames are measured against, so one has to arrive
 * before the first frame. Each failure comes back as text, and so does the server's goodbye, since
 * both end the connection.
 */
#include "stream_decoder.h"

static_assert(FLATBUFFERS_LITTLEENDIAN, "frame values are copied as laid out on the wire");

namespace lumbrel::client {
namespace {

// An absent vector and an empty one both leave target empty; present is what tells them apart.
// assign and clear keep target's capacity, so a reused buffer stops allocating once it is large
// enough.
template <typename T>
void CopyVector(const flatbuffers::Vector<const T*>* source, bool& present, std::vector<T>& target)
{
    present = source != nullptr;
    if (source) {
        // Struct vectors are stored as contiguous little-endian structs, aligned (the
        // verifier checked it), exactly as they are laid out in memory here.
        const T* first = reinterpret_cast<const T*>(source->Data());
        target.assign(first, first + source->size());
    } else {
        target.clear();
    }
}

}  // namespace

std::optional<std::string> StreamDecoder::Handle(const std::uint8_t* data, std::size_t size)
{
    const wire::Envelope* envelope = wire::VerifyEnvelope(data, size, mVerifyReason);
    // Past this point the envelope has a non-null message, which is why the cases below may
    // dereference the message_as_ results directly.
    if (!envelope) return "bad message from server: " + mVerifyReason;
    switch (envelope->message_type()) {
    case wire::Message::SceneDescription: return TakeScene(*envelope->message_as_SceneDescription());
    case wire::Message::Frame: return TakeFrame(*envelope->message_as_Frame());
    case wire::Message::Goodbye: {
        const auto* reason = envelope->message_as_Goodbye()->reason();
        return "server ended the session: " + (reason ? reason->str() : std::string("no reason given"));
    }
    default:
        // Pong and anything a server has no reason to send only prove the server is alive.
        return std::nullopt;
    }
}

std::optional<std::string> StreamDecoder::TakeScene(const wire::SceneDescription& description)
{
    if (auto problem = wire::CheckSceneDescription(description))
        return "bad scene description from server: " + *problem;
    // Both members change only after the check has passed, and together, so mShape describes the
    // same generation as mScene. Frames already published hold their own shared_ptr and keep the
    // older index alive.
    mScene = SceneIndex::Build(description);
    mShape = wire::ShapeOf(description);
    return std::nullopt;
}

std::optional<std::string> StreamDecoder::TakeFrame(const wire::Frame& frame)
{
    if (!mScene)
        return "bad frame from server: frame " + std::to_string(frame.frame_number()) + " before any scene description";
    // This also compares generations, so the scene attached below is the one the frame's values
    // were laid out for.
    if (auto problem = wire::CheckFrame(frame, mShape)) return "bad frame from server: " + *problem;
    FrameData& spare = mExchange.Spare();
    spare.scene = mScene;
    spare.frameNumber = frame.frame_number();
    // The timecode is optional on the wire; without one a default value is stored, so that the
    // timecode of an earlier frame does not stay in the buffer.
    spare.timecode = frame.timecode() ? *frame.timecode() : wire::Timecode{};
    CopyVector(frame.segments(), spare.hasSegments, spare.segments);
    CopyVector(frame.markers(), spare.hasMarkers, spare.markers);
    CopyVector(frame.unlabeled(), spare.hasUnlabeled, spare.unlabeled);
    mExchange.Publish();
    return std::nullopt;
}

}  // namespace lumbrel::client
