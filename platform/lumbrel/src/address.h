// Splits a connect text into host and port: "host:port", "1.2.3.4:port", "[::1]:port".
//
//   auto address = ParseAddress("[::1]:801");   // address->host == "::1", port == 801
//
// Nothing is resolved here; a text that cannot be a server address gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrel::client {

struct Address {
    std::string host;
    std::uint16_t port = 0;
};

// The host and the port (1..65535), or nothing when the text is not of that form.
std::optional<Address> ParseAddress(std::string_view text);

}  // namespace lumbrel::client
