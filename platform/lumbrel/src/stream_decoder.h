// Turns the server's messages after the handshake into scenes and published frames. Every
// buffer is verified and checked before anything of it is used; a message that fails gives
// the reason the connection must close.
//
//   StreamDecoder decoder(exchange);
//   if (auto reason = decoder.Handle(data, size)) close(*reason);
//
// Runs on the receive thread only. A frame costs no allocation once the exchange's buffers
// have grown; a new description allocates its index once.
#pragma once

#include "frame_exchange.h"
#include "lumbrel/checks.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumbrel::client {

class StreamDecoder {
public:
    explicit StreamDecoder(FrameExchange& exchange) : mExchange(exchange) {}

    // Nothing when the message was taken in; else why the connection must close.
    std::optional<std::string> Handle(const std::uint8_t* data, std::size_t size);

private:
    std::optional<std::string> TakeScene(const wire::SceneDescription& description);
    std::optional<std::string> TakeFrame(const wire::Frame& frame);

    FrameExchange& mExchange;
    std::shared_ptr<const SceneIndex> mScene;
    wire::DescriptionShape mShape;
    std::string mVerifyReason;
};

}  // namespace lumbrel::client
