// One connected client of the engine: reads its messages, and writes what the engine
// hands it in order, one write at a time.
//
// Reading: the session waits for the socket to be readable and takes what has arrived, so
// its buffer grows with the bytes received, never with what a length prefix announces. A
// watchdog timer beside the reads closes a client that has not sent a whole Hello within
// the hello time-out of connecting, or that began a message and has not finished it within
// the message time-out.
//
// Writing: outgoing messages wait in a queue of messages that are never dropped (Welcome,
// Goodbye, Pong, descriptions, test faults); frames wait in a backlog of a few frames.
// Whenever the session is free to write and the engine has made a frame it has not sent, it
// takes the engine's newest frame (encoded once per set of data kinds, on demand) and writes its
// length prefix and body in one gather write. While frames wait for it (or other clients
// stream) that write runs on a thread of the engine's send pool, so the network thread
// builds the next frame while one is copied into the socket, and a write the socket cannot
// take whole goes back to the pool when the socket is writable again. The queue is always
// written first, so a
// frame never overtakes the description of its generation, and a frame of an older
// generation than the client's description is skipped; a newer description replaces one
// still queued. A tick that finds the session still writing takes its frame into the
// backlog, so a stall of the client or of the server shorter than the backlog (the engine's
// BacklogFrames, at least four, fewer past 4 MiB) loses no frame. A session whose backlog is
// full has fallen behind: until a tick finds it free again it keeps one frame at most (the
// newest at the first tick after its backlog emptied, built while the previous one is
// written), so past saturation the server makes only frames that are sent. A client that never reads pins one frame being
// written, the backlog, one description and a few Pongs.
//
// Runs entirely on the engine's network thread; nothing here locks.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "encoded_frame.h"
#include "lumbrel/framing.h"
#include "lumbrel_server/engine.h"
#include "send_pool.h"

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
    // Number of the newest frame made (0: none yet); frames are numbered from 1 per tick.
    virtual std::uint64_t NewestFrame() const = 0;
    // Frames a session keeps while it is still writing, at most (the oldest goes past them).
    virtual std::size_t BacklogFrames() const = 0;
    // The newest frame, encoded for `kinds`; built now when no client took it before.
    virtual SharedFrame TakeFrame(std::uint8_t kinds) = 0;
    // Threads that copy a frame into a socket, or nullptr: the network thread writes it. A
    // lone client gets them only while frames wait for it (`framesWaiting`).
    virtual SendPool* FrameSendPool(bool framesWaiting) = 0;
    // A frame (its number on the wire) was handed to a socket (a probe for benchmarks).
    virtual void OnFrameWriteStarted(std::uint64_t frameNumber) = 0;
    // A line for the server's operator (connections, why one closed).
    virtual void Log(std::string line) = 0;
};

struct SessionTimeouts {
    std::chrono::milliseconds hello;    // from connecting to a whole Hello
    std::chrono::milliseconds message;  // from a message's first byte to its last
};

enum class Outgoing { Control, Description, Pong };  // Description: see SendDescription

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(asio::ip::tcp::socket socket, std::uint64_t id, SessionTimeouts timeouts, SessionHost& host);

    void Start();
    // Queues a message that is never dropped.
    void Send(SharedBytes message, Outgoing kind = Outgoing::Control);
    // Queues the scene description of `generation`, replacing one still queued; from now on
    // only frames of that generation are sent.
    void SendDescription(SharedBytes description, std::uint32_t generation);
    // Writes what is due: queued messages first, then the backlog, then the engine's newest
    // frame if this client has not had it. Called when a write ends.
    void Flush();
    // The engine made a frame: written now if the session is free, else kept in the backlog.
    void OnTick();
    // Sends what is queued, then closes.
    void CloseAfterSending();
    void Close(const std::string& why);

    std::uint64_t Id() const { return mStatus.id; }
    bool Welcomed() const { return mStatus.welcomed; }
    std::chrono::steady_clock::time_point ConnectedAt() const { return mConnectedAt; }
    // From now on the client gets the frames made after this moment.
    void MarkWelcomed();
    std::uint8_t Kinds() const { return mStatus.kinds; }
    bool Open() const { return mOpen; }
    ClientStatus Status() const;

private:
    void WaitReadable();
    void ReadAvailable();
    void HandleInbox();
    void Handle(const std::uint8_t* data, std::size_t size);
    void Watch();
    void SetReadDeadline(std::chrono::steady_clock::time_point deadline, std::string why);
    void Write();
    void WriteFrom(std::size_t written);
    void OnWritten(const asio::error_code& ec);
    void OnPoolWrite(std::size_t sent, int error);
    void PopBacklogged();

    asio::ip::tcp::socket mSocket;
    const std::chrono::steady_clock::time_point mConnectedAt = std::chrono::steady_clock::now();
    SessionHost& mHost;
    const SessionTimeouts mTimeouts;
    ClientStatus mStatus;
    bool mOpen = true;
    bool mCloseWhenSent = false;
    bool mHelloSeen = false;

    // Bytes received and not yet handled: at most one partial message after HandleInbox.
    wire::Bytes mInbox;
    wire::Bytes mBody;  // the message being handled, in storage of its own (aligned)

    asio::steady_timer mWatchdog;
    std::chrono::steady_clock::time_point mReadDeadline;
    std::string mDeadlineReason;

    struct Queued {
        SharedBytes bytes;
        Outgoing kind;
    };
    std::deque<Queued> mQueue;
    SharedBytes mWriting;                   // the control message being written, kept alive until the write ends
    SharedFrame mWritingFrame;              // or the frame being written
    std::deque<SharedFrame> mFrameBacklog;  // frames taken while busy, oldest first
    std::size_t mBackloggedBytes = 0;       // of mFrameBacklog
    bool mBehind = false;                   // the backlog filled: frames skip to the newest until a tick finds it free
    std::uint64_t mLastFrame = 0;           // number of the last frame taken
    std::uint32_t mGeneration = 0;          // of the latest description sent or queued
    bool mTakingFrame = false;              // inside the host's TakeFrame: Flush waits
    // A pool thread is writing into the socket: closing it waits for the pool's answer.
    bool mPoolWriting = false;
    std::size_t mFrameWritten = 0;  // bytes of mWritingFrame written before the pool's job
    bool mFramesWaiting = false;    // mWritingFrame came from the backlog, or the session is behind
};

}  // namespace lumbrel::server
