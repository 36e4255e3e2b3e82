#include "server_check.h"

#include "TrelmLumbrelSDK/Client.h"

#include <chrono>

namespace orhost::cli {

namespace CPP = TrelmLumbrelSDK::CPP;

std::optional<ServerAddress> ParseServerAddress(const std::string& text, std::string* why)
{
    const auto refuse = [&](std::string reason) -> std::optional<ServerAddress> {
        *why = std::move(reason);
        return std::nullopt;
    };
    if (text.find_first_of(" \t\r\n") != std::string::npos) return refuse("an address holds no blanks");
    ServerAddress address;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string::npos || close == 1) return refuse("an IPv6 address goes in brackets: [::1]:801");
        if (close + 1 >= text.size() || text[close + 1] != ':') return refuse("the port follows the ']' after a ':'");
        address.host = text.substr(0, close + 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.find(':');
        if (colon == std::string::npos) return refuse("the port is missing");
        if (text.find(':', colon + 1) != std::string::npos)
            return refuse("only one ':' may stand between host and port; an IPv6 address goes in brackets: [::1]:801");
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.empty()) return refuse("the host is missing");
    }
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(port) : 0;
    if (value < 1 || value > 65535) return refuse("the port must be a number from 1 to 65535, not \"" + port + "\"");
    address.port = std::to_string(value);
    return address;
}

std::string PrintableAddress(const std::string& host, const std::string& port)
{
    const bool bareIPv6 = host.find(':') != std::string::npos && !host.starts_with('[');
    return (bareIPv6 ? "[" + host + "]" : host) + ":" + port;
}

ServerLook LookAtServer(const std::string& hostAndPort, unsigned timeoutMs)
{
    ServerLook look;
    CPP::Client client;
    client.SetConnectTimeout(timeoutMs);
    if (client.Connect(hostAndPort.c_str()).Result != CPP::Result::Success) {
        look.problem = client.GetLastError().Message.c_str();
        return look;
    }
    // The scene description and the timecode travel with the first frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (client.GetFrame().Result != CPP::Result::Success) {
        if (!client.IsConnected().Connected || std::chrono::steady_clock::now() > deadline) {
            look.problem = client.IsConnected().Connected ? "no frame from " + hostAndPort + " in time"
                                                          : std::string(client.GetLastError().Message.c_str());
            client.Disconnect();
            return look;
        }
    }
    look.reached = true;
    const std::uint32_t subjects = client.GetSubjectCount().SubjectCount;
    for (std::uint32_t i = 0; i < subjects; ++i) look.subjects.push_back(client.GetSubjectName(i).SubjectName.c_str());
    const auto timecode = client.GetTimecode();
    look.timecodeStandard = timecode.Result == CPP::Result::Success ? static_cast<int>(timecode.Standard) : 0;
    client.Disconnect();
    return look;
}

std::string TimecodeStandardName(int standardCode)
{
    switch (standardCode) {
    case CPP::TimecodeStandard::PAL: return "25 fps";
    case CPP::TimecodeStandard::NTSC: return "29.97 fps";
    case CPP::TimecodeStandard::NTSCDrop: return "29.97 fps drop-frame";
    case CPP::TimecodeStandard::Film: return "24 fps";
    case CPP::TimecodeStandard::NTSCFilm: return "23.976 fps";
    case CPP::TimecodeStandard::ATSC: return "30 fps";
    default: return {};
    }
}

}  // namespace orhost::cli
