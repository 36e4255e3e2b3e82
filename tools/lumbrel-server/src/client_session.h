// One connected client of the engine: reads its messages, and writes what the engine
// hands it in order, one write at a time.
//
// Outgoing messages wait in two places: a queue of messages that are never dropped
// (Welcome, Goodbye, Pong, descriptions, test faults) and a single slot for the newest
// frame. The queue is always written first, so a frame never overtakes the description of
// its generation. A newer frame replaces the one in the slot, and a newer description
// replaces one still queued, so the memory a client that never reads can pin is bounded by
// one description, one frame and a few Pongs.
//
// Runs entirely on the engine's network thread; nothing here locks.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel_server/engine.h"

namespace lumbrel::server {

using SharedBytes = std::shared_ptr<const wire::Bytes>;

class ClientSession;

// What a session needs from the engine.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // A Hello arrived; the host answers (Welcome and description, or Goodbye and close).
    virtual void OnHello(ClientSession& session, std::uint32_t version) = 0;
    virtual void OnClosed(ClientSession& session) = 0;
    virtual bool Stalled() const = 0;
    // A line for the server's operator (connections, why one closed).
    virtual void Log(const std::string& line) = 0;
};

enum class Outgoing { Control, Description, Pong };

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(asio::ip::tcp::socket socket, std::uint64_t id, SessionHost& host);

    void Start();
    // Queues a message that is never dropped (see the class comment for descriptions).
    void Send(SharedBytes message, Outgoing kind = Outgoing::Control);
    // Offers the newest frame; a frame still waiting is replaced.
    void OfferFrame(SharedBytes frame);
    // Sends what is queued, then closes.
    void CloseAfterSending();
    void Close(const std::string& why);
    // Resumes writing after a stall.
    void Flush();

    std::uint64_t Id() const { return mStatus.id; }
    bool Welcomed() const { return mStatus.welcomed; }
    void MarkWelcomed() { mStatus.welcomed = true; }
    std::uint8_t Kinds() const { return mStatus.kinds; }
    bool Open() const { return mOpen; }
    ClientStatus Status() const;

private:
    void ReadHeader();
    void ReadBody(std::uint32_t size);
    void Handle(const std::uint8_t* data, std::size_t size);

    asio::ip::tcp::socket mSocket;
    SessionHost& mHost;
    ClientStatus mStatus;
    bool mOpen = true;
    bool mCloseWhenSent = false;

    std::array<std::uint8_t, wire::kLengthPrefixBytes> mHeader{};
    wire::Bytes mBody;

    struct Queued {
        SharedBytes bytes;
        Outgoing kind;
    };
    std::deque<Queued> mQueue;
    SharedBytes mPendingFrame;
    SharedBytes mWriting;  // the message being written, kept alive until the write ends
    bool mWritingFrame = false;
};

}  // namespace lumbrel::server
