// A loopback port that refuses every connection while the object lives: bound but never
// listening, so no server of a test running at the same time can be handed it meanwhile
// (a port freed by closing a server can be, and then a "nothing listens" test connects).
// Given a port, it holds that one: a test whose server goes away and comes back on the same
// port keeps it from being handed to another test during the outage.
//
//   const test_support::RefusingPort refusing;
//   reader->SetHostPort(std::to_string(refusing.Port()));
//
//   server.reset();
//   auto held = std::make_unique<test_support::RefusingPort>(port);   // refuses, and is ours
//   ...
//   held.reset();                                                     // then the server binds it
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

class RefusingPort {
public:
    RefusingPort() : RefusingPort(0) {}
    // The port a server just closed: address reuse lets the bind pass the server's closed
    // connections that linger in TIME_WAIT; meanwhile the kernel hands the port to no bind of
    // port 0 and to no outgoing connection.
    explicit RefusingPort(std::uint16_t port)
    {
        mSocket = socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        if (port != 0 && mSocket >= 0) setsockopt(mSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t length = sizeof(address);
        if (mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            mPort = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (mSocket >= 0) close(mSocket);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // 0 when no port could be had.
    int Port() const { return mPort; }

private:
    int mSocket = -1;
    int mPort = 0;
};

}  // namespace test_support
