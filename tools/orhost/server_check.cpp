/*
 * Turns a server text into a host and port, formats such a pair for people, and connects a
 * short-lived stream client to learn what a server streams. Parsing works on the text alone and
 * reaches no network, so a malformed address is told apart from a server that does not answer. The
 * look blocks its caller: it connects, asks for a first frame until a deadline, copies subject
 * names and timecode out of the client, then disconnects. Failures come back as results with a
 * reason; printing is left to the caller.
 */
#include "server_check.h"

#include "TrelmLumbrelSDK/Client.h"

#include <chrono>

namespace orhost::cli {

namespace CPP = TrelmLumbrelSDK::CPP;

Expected<ServerAddress> ParseServerAddress(const std::string& text)
{
    if (text.find_first_of(" \t\r\n") != std::string::npos) return Result::Failure("an address holds no blanks");
    ServerAddress address;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string::npos || close == 1)
            return Result::Failure("an IPv6 address goes in brackets: [::1]:801");
        if (close + 1 >= text.size() || text[close + 1] != ':')
            return Result::Failure("the port follows the ']' after a ':'");
        // In "[::1]:801" the ']' is at index 4, so the host is the first five characters, "[::1]",
        // and the port starts at index 6.
        address.host = text.substr(0, close + 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        if (colon == std::string::npos) return Result::Failure("the port is missing");
        if (text.find(':', colon + 1) != std::string::npos)
            return Result::Failure(
                "only one ':' may stand between host and port; an IPv6 address goes in brackets: [::1]:801");
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.empty()) return Result::Failure("the host is missing");
    }
    // At most five digits keep std::stoul from throwing on overflow; a port that fails this test
    // counts as 0 and is refused by the range check below.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(port) : 0;
    if (value < 1 || value > 65535)
        return Result::Failure("the port must be a number from 1 to 65535, not \"" + port + "\"");
    // Writing the number back drops leading zeros: "00801" becomes "801".
    address.port = std::to_string(value);
    return address;
}

std::string PrintableAddress(const std::string& host, const std::string& port)
{
    // A host that already has its brackets, as ParseServerAddress leaves it, is not wrapped twice:
    // "::1" and "[::1]" both print as "[::1]:801".
    const bool bareIPv6 = host.find(':') != std::string::npos && !host.starts_with('[');
    return (bareIPv6 ? "[" + host + "]" : host) + ":" + port;
}

Expected<ServerLook> LookAtServer(const std::string& hostAndPort, unsigned timeoutMs)
{
    CPP::Client client;
    client.SetConnectTimeout(timeoutMs);
    if (client.Connect(hostAndPort.c_str()).Result != CPP::Result::Success)
        return Result::Failure(client.GetLastError().Message.c_str());
    // The scene description and the timecode travel with the first frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The wait for a frame has its own timeoutMs, counted after the connect. The deadline is
    // looked at only after a failed GetFrame, so a frame that comes late still counts.
    while (client.GetFrame().Result != CPP::Result::Success) {
        if (!client.IsConnected().Connected || std::chrono::steady_clock::now() > deadline) {
            // Put together before Disconnect: afterwards IsConnected could no longer tell a silent
            // server from a lost connection.
            const std::string problem = client.IsConnected().Connected
                                            ? "no frame from " + hostAndPort + " in time"
                                            : std::string(client.GetLastError().Message.c_str());
            client.Disconnect();
            return Result::Failure(problem);
        }
    }
    ServerLook look;
    const std::uint32_t subjects = client.GetSubjectCount().SubjectCount;
    for (std::uint32_t i = 0; i < subjects; ++i) look.subjects.push_back(client.GetSubjectName(i).SubjectName.c_str());
    const auto timecode = client.GetTimecode();
    look.timecodeStandard = timecode.Result == CPP::Result::Success ? static_cast<int>(timecode.Standard) : 0;
    client.Disconnect();
    return look;
}

}  // namespace orhost::cli
