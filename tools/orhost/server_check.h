// What the server-facing commands check and learn of a server by themselves, apart from the
// device: whether a --server text is an address at all, and, with a stream client of their
// own, why a server cannot be reached and what it streams.
//
//   Expected<ServerAddress> server = ParseServerAddress("[::1]:801");   // host "[::1]", port "801"
//   Expected<ServerLook> look = LookAtServer(server->Text(), 1500);     // look.message when unreached
#pragma once

#include "orhost/result.h"

#include <string>
#include <vector>

namespace orhost::cli {

// A server as the device's settings hold it. An IPv6 host keeps its brackets ("[::1]"), so
// that the device's "address:port" text reads back unambiguously.
struct ServerAddress {
    std::string host;
    std::string port;  // decimal, 1..65535
    std::string Text() const { return host + ":" + port; }
};

// "HOST:PORT", "1.2.3.4:PORT" or "[IPv6]:PORT" with a port from 1 to 65535; a failure with
// the reason otherwise (a bare IPv6 address, a second ':', blanks, a port that is no number
// or out of range).
Expected<ServerAddress> ParseServerAddress(const std::string& text);

// "host:port" for people: an IPv6 host in brackets.
std::string PrintableAddress(const std::string& host, const std::string& port);

// What a server streams, seen by one connection of a stream client of its own, bounded by
// timeoutMs, up to its first frame; a failure with the client's reason when not reached.
struct ServerLook {
    std::vector<std::string> subjects;  // in the server's order
    int timecodeStandard = 0;           // the first frame's standard code; 0: no timecode
};
Expected<ServerLook> LookAtServer(const std::string& hostAndPort, unsigned timeoutMs);

}  // namespace orhost::cli
