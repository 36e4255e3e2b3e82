// Framing of the Lumbrel stream: each message is a 4-byte little-endian length followed by
// that many bytes of one FlatBuffers buffer.
//
//   Bytes out;
//   AppendFramed(out, builder.GetBufferPointer(), builder.GetSize());   // sender
//
//   std::uint32_t size = ReadLengthPrefix(header);                      // receiver
//   if (auto problem = CheckLength(size)) close(*problem);
//
// The length is checked against kMaxMessageBytes before the receiver allocates its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumbrel::wire {

using Bytes = std::vector<std::uint8_t>;

// Appends the length prefix and the buffer to out.
void AppendFramed(Bytes& out, const std::uint8_t* buffer, std::size_t size);

// Reads the length from the first kLengthPrefixBytes bytes at prefix.
std::uint32_t ReadLengthPrefix(const std::uint8_t* prefix);

// Why a message of that length must not be read (empty or over the limit), or nothing.
std::optional<std::string> CheckLength(std::uint32_t size);

// Splits a byte stream into whole messages; for tests, fuzzing and tools that read a
// captured stream. Each call to Next returns one buffer (aligned for VerifyEnvelope, valid
// until the next call) or nothing when more bytes are needed. After an error the
// assembler stays failed and Error() says why.
class MessageAssembler {
public:
    void Append(const std::uint8_t* data, std::size_t size);
    struct Message {
        const std::uint8_t* data;
        std::size_t size;
    };
    std::optional<Message> Next();
    const std::optional<std::string>& Error() const { return mError; }

private:
    Bytes mPending;
    Bytes mMessage;  // the body last returned by Next, in storage of its own (aligned)
    std::size_t mConsumed = 0;
    std::optional<std::string> mError;
};

}  // namespace lumbrel::wire
