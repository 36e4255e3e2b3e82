// A blocking test client that speaks the wire protocol by hand, so protocol tests see every
// message the server sends, in order, including the broken ones.
//
//   RawClient client(engine.Port());
//   client.Send(wire::MakeHello(wire::kProtocolVersion, "test"));
//   auto welcome = client.Expect(wire::Message::Welcome);
#pragma once

#include <asio.hpp>
#include <poll.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

namespace lumbrel::server::testing {

using namespace std::chrono_literals;

struct Received {
    wire::Bytes body;
    const wire::Envelope* envelope = nullptr;  // nullptr when the buffer failed verification
    std::string problem;                       // why it failed
};

class RawClient {
public:
    explicit RawClient(std::uint16_t port) : mSocket(mIo)
    {
        mSocket.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    void Send(const wire::Bytes& framed) { asio::write(mSocket, asio::buffer(framed)); }

    // A receive buffer this small (and no longer grown by the kernel) makes a large frame
    // fill the server's socket before the client has read it.
    void LimitReceiveBuffer(int bytes) { mSocket.set_option(asio::socket_base::receive_buffer_size(bytes)); }

    // Hello, the Welcome and the first description, then the kinds wanted. Returns once a
    // Pong shows the server has read the options (it handles messages in order).
    void Handshake(std::uint8_t kinds)
    {
        Send(wire::MakeHello(wire::kProtocolVersion, "raw"));
        ASSERT_TRUE(Expect(wire::Message::Welcome));
        ASSERT_TRUE(Expect(wire::Message::SceneDescription));
        Send(wire::MakeStreamOptions(static_cast<wire::DataKind>(kinds)));
        Send(wire::MakePing(0));
        ASSERT_TRUE(Expect(wire::Message::Pong));
    }

    // The next message, or nothing when the time-out passes, the server closes or the stream
    // breaks (see StreamError).
    std::optional<Received> Next(std::chrono::milliseconds timeout = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto message = mAssembler.Next()) {
                Received received;
                received.body.assign(message->data, message->data + message->size);
                received.envelope = wire::VerifyEnvelope(received.body.data(), received.body.size(), received.problem);
                return received;
            }
            if (mAssembler.Error() || mClosed) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{mSocket.native_handle(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buffer[65536];
            asio::error_code ec;
            const std::size_t n = mSocket.read_some(asio::buffer(buffer), ec);
            if (ec) {
                mClosed = true;
                continue;
            }
            mAssembler.Append(buffer, n);
        }
    }

    // Skips Pongs and frames until a message of `kind` arrives.
    std::optional<Received> Expect(wire::Message kind, std::chrono::milliseconds timeout = 3000ms)
    {
        while (auto message = Next(timeout)) {
            if (!message->envelope) return message;
            if (message->envelope->message_type() == kind) return message;
        }
        return std::nullopt;
    }

    // True once the server closed the socket (reads until then, discarding messages).
    bool WaitClosed(std::chrono::milliseconds timeout = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!mClosed && std::chrono::steady_clock::now() < deadline) {
            if (!Next(10ms) && mAssembler.Error()) return false;
        }
        return mClosed;
    }

    const std::optional<std::string>& StreamError() const { return mAssembler.Error(); }

private:
    asio::io_context mIo;
    asio::ip::tcp::socket mSocket;
    wire::MessageAssembler mAssembler;
    bool mClosed = false;
};

}  // namespace lumbrel::server::testing
