/*
 * Cuts a byte stream into messages, each preceded by its length as four little-endian bytes.
 * AppendFramed writes that form; MessageAssembler collects received pieces of whatever size and
 * hands out whole bodies. A caller appends what it received and then calls Next until it gives
 * nothing, which means either that more bytes are needed or that an error has been recorded.
 */
#include "lumbrel/framing.h"

#include "lumbrel/limits.h"

namespace lumbrel::wire {

// A body of 300 bytes gets the prefix 44, 1, 0, 0, since 300 = 1 * 256 + 44. The size must fit in
// 32 bits, and out keeps what it already held.
void AppendFramed(Bytes& out, const std::uint8_t* buffer, std::size_t size)
{
    const auto length = static_cast<std::uint32_t>(size);
    const std::uint8_t prefix[kLengthPrefixBytes] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.insert(out.end(), prefix, prefix + kLengthPrefixBytes);
    out.insert(out.end(), buffer, buffer + size);
}

std::uint32_t ReadLengthPrefix(const std::uint8_t* prefix)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit. Assembling by shifts also works at any address and on any byte order.
    return std::uint32_t(prefix[0]) | std::uint32_t(prefix[1]) << 8 | std::uint32_t(prefix[2]) << 16 |
           std::uint32_t(prefix[3]) << 24;
}

std::optional<std::string> CheckLength(std::uint32_t size)
{
    if (size == 0) return "empty message";
    if (size > kMaxMessageBytes)
        return "message of " + std::to_string(size) + " bytes exceeds the limit of " +
               std::to_string(kMaxMessageBytes) + " bytes";
    return std::nullopt;
}

void MessageAssembler::Append(const std::uint8_t* data, std::size_t size)
{
    // Bytes already handed out are dropped here rather than in Next, so taking several messages
    // from one piece moves the remainder only once.
    if (mConsumed > 0) {
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(mConsumed));
        mConsumed = 0;
    }
    mPending.insert(mPending.end(), data, data + size);
}

std::optional<MessageAssembler::Message> MessageAssembler::Next()
{
    // An error is final: after a bad length there is no way to tell where the next message starts.
    if (mError) return std::nullopt;
    const std::size_t available = mPending.size() - mConsumed;
    if (available < kLengthPrefixBytes) return std::nullopt;
    const std::uint8_t* head = mPending.data() + mConsumed;
    const std::uint32_t size = ReadLengthPrefix(head);
    if (auto problem = CheckLength(size)) {
        mError = std::move(problem);
        return std::nullopt;
    }
    // mConsumed is left alone, so the next call reads the same prefix again. With a prefix of 10
    // and 7 body bytes present, nothing is returned until 3 more arrive.
    if (available - kLengthPrefixBytes < size) return std::nullopt;
    mConsumed += kLengthPrefixBytes + size;
    // The body sits at any offset of the stream; a copy gives it the alignment that its
    // structs (doubles) need before it is verified and read.
    mMessage.assign(head + kLengthPrefixBytes, head + kLengthPrefixBytes + size);
    // The message points into mMessage, so its bytes last only until a later Next overwrites them
    // with another body.
    return Message{mMessage.data(), size};
}

}  // namespace lumbrel::wire
