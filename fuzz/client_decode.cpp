// Feeds arbitrary bytes to the client's receive path as a stream of framed messages: each
// buffer is verified and, when it passes, every field is read, then the decoder takes it as
// the receive thread would. A read past a verified buffer shows under ASan.
#include "frame_exchange.h"
#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Volatile keeps each read and write of the sinks in the program. Without that, the compiler could
// drop the field reads as unused, and ASan would have nothing to watch. The totals themselves mean
// nothing, and the unsigned sum may wrap.
volatile std::uint64_t gSink;
// Floating-point fields get their own sink because arbitrary bytes can hold NaN, negative or huge
// values, and converting such a value to an unsigned integer is undefined.
volatile double gValueSink;

// Reads the characters one by one, so a string whose stored length runs past the buffer is caught
// at the byte where it leaves it.
void Touch(const flatbuffers::String* text)
{
    if (text)
        for (char c : text->string_view()) gSink = gSink + static_cast<unsigned char>(c);
}

// Takes only an envelope that VerifyEnvelope has returned. The message_as_ results are used
// without a null check, so the body named by message_type() must be present.
void ReadEveryField(const lumbrel::wire::Envelope& envelope)
{
    using namespace lumbrel::wire;
    switch (envelope.message_type()) {
    case Message::Hello: Touch(envelope.message_as_Hello()->client_name()); break;
    case Message::Welcome: {
        const auto* welcome = envelope.message_as_Welcome();
        Touch(welcome->server_name());
        gValueSink = gValueSink + welcome->frame_rate();
        gSink = gSink + welcome->protocol_version() + static_cast<std::uint8_t>(welcome->up_axis());
        break;
    }
    case Message::Goodbye: Touch(envelope.message_as_Goodbye()->reason()); break;
    case Message::SceneDescription:
        // FlatBuffers returns null for an absent vector, so each list is tested before its loop,
        // the nested ones included.
        if (const auto* subjects = envelope.message_as_SceneDescription()->subjects())
            for (const Subject* subject : *subjects) {
                Touch(subject->name());
                if (subject->segments())
                    for (const Segment* segment : *subject->segments()) {
                        Touch(segment->name());
                        // A parent of -1 turns into 4294967295 here; what counts is that the field
                        // is read.
                        gSink = gSink + static_cast<std::uint32_t>(segment->parent());
                    }
                if (subject->markers())
                    for (const flatbuffers::String* marker : *subject->markers()) Touch(marker);
            }
        break;
    case Message::Frame: {
        const auto* frame = envelope.message_as_Frame();
        gSink = gSink + frame->frame_number() + frame->generation();
        // The timecode is optional too: null means the frame carries none.
        if (const auto* tc = frame->timecode())
            gSink = gSink + tc->hours() + tc->frames() + tc->sub_frame() + tc->standard();
        if (frame->segments())
            for (const SegmentValue* value : *frame->segments()) {
                gValueSink = gValueSink + value->translation().x() + value->translation().y() +
                             value->translation().z() + value->rotation().x() + value->rotation().y() +
                             value->rotation().z() + value->rotation().w();
                gSink = gSink + value->occluded();
            }
        if (frame->markers())
            for (const MarkerValue* value : *frame->markers()) {
                gValueSink = gValueSink + value->position().x() + value->position().y() + value->position().z();
                gSink = gSink + value->occluded();
            }
        if (frame->unlabeled())
            for (const Vec3* value : *frame->unlabeled())
                gValueSink = gValueSink + value->x() + value->y() + value->z();
        break;
    }
    case Message::StreamOptions:
        gSink = gSink + static_cast<std::uint8_t>(envelope.message_as_StreamOptions()->kinds());
        break;
    case Message::Ping: gSink = gSink + envelope.message_as_Ping()->sequence(); break;
    case Message::Pong: gSink = gSink + envelope.message_as_Pong()->sequence(); break;
    default: break;
    }
}

}  // namespace

// The assembler, exchange and decoder are built anew for each input, so a failure depends on that
// input's bytes alone and can be replayed from them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lumbrel::wire::MessageAssembler assembler;
    assembler.Append(data, size);
    lumbrel::client::FrameExchange exchange;
    // The decoder is tied to the exchange, which is declared first and therefore destroyed last.
    lumbrel::client::StreamDecoder decoder(exchange);
    std::string reason;
    while (auto message = assembler.Next()) {
        // A message that fails this check skips only the field reads. It still goes to the decoder
        // below, so the decoder's handling of bad messages runs as well.
        if (const auto* envelope = lumbrel::wire::VerifyEnvelope(message->data, message->size, reason))
            ReadEveryField(*envelope);
        if (decoder.Handle(message->data, message->size)) break;  // the connection would close here
    }
    return 0;
}
