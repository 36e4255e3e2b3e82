/*
 * Cuts the text at the colon before the port, then puts bracketed and plain forms through the same
 * checks.
 */
#include "address.h"

#include <charconv>

namespace lumbrel::client {

std::optional<Address> ParseAddress(std::string_view text)
{
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The size test guards the read after the bracket, as in "[::1]" with no port.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // A bare IPv6 address has colons of its own and must be bracketed to carry a port.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    // Five digits are enough for 65535; "000801" is refused for its length alone.
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit: "80x" yields 80, and only the end comparison
    // rejects it.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    return Address{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace lumbrel::client
