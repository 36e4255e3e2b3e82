// A frame encoded once for one set of data kinds and shared by every client that takes it:
// its length prefix and its FlatBuffers body, written together in one gather write. The
// builder's memory is reused for a later frame once no client holds this one.
#pragma once

#include <asio/buffer.hpp>
#include <flatbuffers/flatbuffers.h>

#include <array>
#include <cstdint>
#include <memory>

#include "lumbrel/limits.h"

namespace lumbrel::server {

struct EncodedFrame {
    std::uint64_t number = 0;      // the engine's frame counter (from 1), not the wire's frame number
    std::uint64_t wireNumber = 0;  // the frame number on the wire
    std::uint32_t generation = 0;  // of the description its values are indexed by
    std::uint8_t kinds = 0;
    std::array<std::uint8_t, wire::kLengthPrefixBytes> prefix{};
    flatbuffers::FlatBufferBuilder builder{64 * 1024};

    std::size_t Size() const { return prefix.size() + builder.GetSize(); }
    std::array<asio::const_buffer, 2> Buffers() const
    {
        return {asio::buffer(prefix), asio::const_buffer(builder.GetBufferPointer(), builder.GetSize())};
    }
};

using SharedFrame = std::shared_ptr<const EncodedFrame>;

}  // namespace lumbrel::server
