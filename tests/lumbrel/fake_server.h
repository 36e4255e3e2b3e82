// A scripted one-client server for the cases a correct server never produces: it accepts
// one connection, reads the client's Hello and answers with the scripted bytes (or with
// nothing), then keeps the socket open until destroyed.
//
//   FakeServer server({MakeWelcome(kProtocolVersion, "fake", 100, UpAxis::Z), broken});
//   client.Connect(server.Address().c_str());
#pragma once

#include "lumbrel/framing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FakeServer {
public:
    // `answer` is written, in order, once the Hello has arrived; empty: never answer.
    explicit FakeServer(std::vector<lumbrel::wire::Bytes> answer);
    ~FakeServer();
    std::string Address() const;  // "127.0.0.1:PORT"

    // A Welcome of this protocol version (Z up unless said) and a description of one
    // subject "Alpha" (segments Hip, Spine; marker LFHD) of generation 1.
    static lumbrel::wire::Bytes Welcome(std::uint8_t upAxis = 0);
    static lumbrel::wire::Bytes AlphaDescription();

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};
