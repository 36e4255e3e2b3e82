// A loopback port that refuses every connection while the object lives: bound but never
// listening, so no server of a test running at the same time can be handed it meanwhile
// (a port freed by closing a server can be, and then a "nothing listens" test connects).
//
//   const test_support::RefusingPort refusing;
//   reader->SetHostPort(std::to_string(refusing.Port()));
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

class RefusingPort {
public:
    RefusingPort()
    {
        mSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
