// One TCP session with a Lumbrel server: a bounded connect and handshake on the caller's
// thread, then a receive thread that feeds the StreamDecoder, answers nobody and pings the
// server to notice when it stops answering.
//
//   Connection connection(exchange);
//   ConnectOutcome outcome = connection.Open(address, 1000ms, kinds);
//   if (outcome.result == Result::Success) ... connection.Alive() ...
//   connection.Close();  // or the destructor: joins the receive thread
//
// Single use: Open once; after Close (or a loss) make a new one. Alive, CloseReason and
// SendStreamOptions may be called from any thread.
#pragma once

#include "TrelmLumbrelSDK/Client.h"
#include "address.h"
#include "frame_exchange.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lumbrel::client {

struct ConnectOutcome {
    TrelmLumbrelSDK::CPP::Result::Enum result = TrelmLumbrelSDK::CPP::Result::Unknown;
    std::string reason;       // for people, when result is not Success
    double frameRate = 0;     // from the Welcome
    std::uint8_t upAxis = 0;  // from the Welcome: 0 Z up, 1 Y up
    std::string serverName;
};

// How long the server may stay silent (no frame, no Pong) before the connection counts as
// lost, and how often the client pings it.
inline constexpr std::chrono::milliseconds kSilenceLimit{750};
inline constexpr std::chrono::milliseconds kPingInterval{200};

class Connection {
public:
    explicit Connection(FrameExchange& exchange);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves, connects and shakes hands within `bound`; on success asks for `kinds`
    // (wire DataKind bits) and starts receiving.
    ConnectOutcome Open(const Address& address, std::chrono::milliseconds bound, std::uint8_t kinds);
    // True from a successful Open until the server goes away, falls silent or sends a bad
    // message, or until Close.
    bool Alive() const;
    // Why the session ended; empty while alive.
    std::string CloseReason() const;
    void SendStreamOptions(std::uint8_t kinds);
    void Close();

private:
    class Session;
    std::unique_ptr<Session> mSession;
};

}  // namespace lumbrel::client
