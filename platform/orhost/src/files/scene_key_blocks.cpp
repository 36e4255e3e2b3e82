/*
 * Packs scene keys into quoted base64 text and unpacks them again. Encoding lays each key out as a
 * little-endian record in a stack buffer, then spells the bytes out three at a time as four
 * digits. Decoding checks the lengths, fills a similar buffer from the digits and touches the
 * caller's vector only once the whole text has proved valid. Both directions use one alphabet,
 * from which the reverse table is built at compile time. The encoder writes the surrounding
 * quotes, but the decoder expects the text without them.
 */
#include "files/scene_key_blocks.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace orhost::files {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet: each entry starts at -1, then the 64 digits get their index, so 'A' gives 0
// and '/' gives 63. '=' stays at -1 and is refused wherever it does not count as padding.
constexpr std::array<std::int8_t, 256> MakeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

// One copy on a little-endian machine; byte by byte elsewhere.
void PutLittleEndian(std::uint64_t value, unsigned char* out)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, 8);
    } else {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t GetLittleEndian(const unsigned char* in)
{
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, in, 8);
    } else {
        for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace

void AppendKeyBlock(const SceneKey* keys, std::size_t count, std::string& text)
{
    // Holds one full block, so count must not exceed kKeysPerBlock. It is left uninitialised
    // because only the first size bytes are written and read.
    std::array<unsigned char, kKeysPerBlock * kKeyRecordBytes> bytes;
    const std::size_t size = count * kKeyRecordBytes;
    for (std::size_t k = 0; k < count; ++k) {
        unsigned char* record = bytes.data() + k * kKeyRecordBytes;
        PutLittleEndian(static_cast<std::uint64_t>(keys[k].timeTicks), record);
        for (int c = 0; c < 3; ++c)
            PutLittleEndian(std::bit_cast<std::uint64_t>(keys[k].values[c]), record + 8 + 8 * c);
    }
    const std::size_t start = text.size();
    // Two quotes plus four characters for each started group of three bytes: one key is 32 bytes,
    // so (32 + 2) / 3 * 4 = 44 digits and 46 characters in all.
    text.resize(start + 2 + (size + 2) / 3 * 4);
    // Taken after the resize, which may move the string's storage.
    char* out = text.data() + start;
    *out++ = '"';
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    // One or two bytes are left over. One key (32 bytes) leaves two, giving three digits and one
    // '='; two keys (64 bytes) leave one, giving two digits and "=="; three keys leave none.
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t group = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = two ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '"';
}

std::string DecodeKeyBlock(std::string_view base64, std::vector<SceneKey>& keys)
{
    if (base64.size() % 4 != 0)
        return "base64 text of " + std::to_string(base64.size()) + " characters, not a multiple of 4";
    std::size_t padding = 0;
    while (padding < 2 && padding < base64.size() && base64[base64.size() - 1 - padding] == '=') ++padding;
    // With 44 characters ending in one '=', this is 44 / 4 * 3 - 1 = 32 bytes, one key. Empty text
    // gives 0, passes the checks below and adds no keys.
    const std::size_t size = base64.size() / 4 * 3 - padding;
    if (size % kKeyRecordBytes != 0)
        return std::to_string(size) + " bytes, not a whole number of " + std::to_string(kKeyRecordBytes) + "-byte keys";
    if (size / kKeyRecordBytes > kKeysPerBlock)
        return std::to_string(size / kKeyRecordBytes) + " keys in one block, more than the " +
               std::to_string(kKeysPerBlock) + " allowed";
    // The last group stores three bytes whatever its padding, so up to two land beyond size; the
    // extra two places take them when the block is full.
    std::array<unsigned char, kKeysPerBlock * kKeyRecordBytes + 2> bytes;
    std::size_t at = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(base64.data());
    // Every group but the last has no padding; a digit outside the alphabet makes the OR of
    // the four negative.
    const std::size_t full = base64.empty() ? 0 : base64.size() - 4;
    for (std::size_t i = 0; i < full; i += 4) {
        const int a = kDecode[text[i]], b = kDecode[text[i + 1]], c = kDecode[text[i + 2]], d = kDecode[text[i + 3]];
        // The position is where the group starts, so the bad character is one of the four from
        // there; the last group below names the exact one.
        if ((a | b | c | d) < 0) return "a character at " + std::to_string(i) + " is not base64";
        const std::uint32_t group = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                                    static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        bytes[at++] = static_cast<unsigned char>(group >> 16);
        bytes[at++] = static_cast<unsigned char>(group >> 8);
        bytes[at++] = static_cast<unsigned char>(group);
    }
    if (!base64.empty()) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padding places count as zero bits and are not looked up, since '=' is -1 in the
            // table.
            const int digit = j >= 4 - padding ? 0 : kDecode[text[full + j]];
            if (digit < 0) return "character " + std::to_string(full + j) + " is not base64";
            group = group << 6 | static_cast<std::uint32_t>(digit);
        }
        bytes[at++] = static_cast<unsigned char>(group >> 16);
        bytes[at++] = static_cast<unsigned char>(group >> 8);
        bytes[at++] = static_cast<unsigned char>(group);
    }
    const std::size_t first = keys.size();
    keys.resize(first + size / kKeyRecordBytes);
    for (std::size_t k = 0; k < size / kKeyRecordBytes; ++k) {
        const unsigned char* record = bytes.data() + k * kKeyRecordBytes;
        SceneKey& key = keys[first + k];
        key.timeTicks = static_cast<std::int64_t>(GetLittleEndian(record));
        for (int c = 0; c < 3; ++c) key.values[c] = std::bit_cast<double>(GetLittleEndian(record + 8 + 8 * c));
    }
    return {};
}

}  // namespace orhost::files
