/*
 * Runs one server session on a single asio context that two threads drive in turn. Open pumps the
 * context on the caller's thread through resolve, connect, Hello and Welcome, then hands it to a
 * network thread that runs reads, writes and the heartbeat as chained handlers. Because only one
 * thread runs the context at a time, socket, buffers and write queue need no lock; just the alive
 * flag and the close reason are shared with callers. A loss on the network thread and a Close by
 * the caller both end by closing the exchange, which wakes a waiting request.
 */
#include "connection.h"

#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"
#include "stream_decoder.h"

#include <asio.hpp>

#include <array>
#include <deque>
#include <thread>

namespace lumbrel::client {

using asio::ip::tcp;
using TrelmLumbrelSDK::CPP::Result::Enum;
namespace Result = TrelmLumbrelSDK::CPP::Result;
using Clock = std::chrono::steady_clock;

namespace {

// The silence check runs once per tick, so a loss is noticed up to about one tick after
// kSilenceLimit has passed.
constexpr auto kHeartbeatTick = std::chrono::milliseconds(50);
// A tick this much later than asked means the network thread did not run meanwhile.
constexpr auto kLateTickAllowance = std::chrono::milliseconds(100);

std::string Describe(const asio::error_code& error)
{
    if (error == asio::error::eof) return "the server closed the connection";
    if (error == asio::error::connection_reset) return "the server reset the connection";
    return "connection error: " + error.message();
}

}  // namespace

class Connection::Session {
public:
    // mIo is declared before the socket, resolver and timer, so it is built before them and
    // destroyed after them; keep that order.
    explicit Session(FrameExchange& exchange)
        : mExchange(exchange), mDecoder(exchange), mSocket(mIo), mResolver(mIo), mHeartbeat(mIo)
    {
    }
    // Closes the exchange again even when Close already ran, so an exchange passed on to a new
    // session must be Reset after this one is destroyed. The exchange has to outlive the Session.
    ~Session() { Close(); }

    ConnectOutcome Open(const Address& address, std::chrono::milliseconds bound, std::uint8_t kinds);
    bool Alive() const { return mAlive.load(); }
    std::string CloseReason() const
    {
        std::lock_guard lock(mReasonMutex);
        return mCloseReason;
    }
    void SendStreamOptions(std::uint8_t kinds)
    {
        // Posted because mWrites belongs to the network thread. mAlive is read when the handler
        // runs, so a request that arrives after a loss is dropped.
        asio::post(mIo, [this, kinds] {
            if (mAlive) Send(wire::MakeStreamOptions(static_cast<wire::DataKind>(kinds)));
        });
    }
    void Close();

private:
    void FinishOpen(Enum result, std::string reason);
    void Abort(Enum handshakeResult, std::string reason);
    void Fail(std::string reason);
    void ReadHeader();
    void ReadBody();
    void HandleHandshakeMessage();
    void Send(wire::Bytes message);
    void WriteNext();
    void Tick();

    FrameExchange& mExchange;
    StreamDecoder mDecoder;
    asio::io_context mIo;
    tcp::socket mSocket;
    tcp::resolver mResolver;
    asio::steady_timer mHeartbeat;
    std::thread mThread;

    // Handshake state, used on the caller's thread inside Open only.
    std::string mPeer;
    // Chooses where an error goes: into mOutcome while true, into the close reason afterwards (see
    // Abort).
    bool mHandshaking = false;
    bool mOpenDone = false;
    ConnectOutcome mOutcome;

    // Owned by the network thread (or by Open before the thread starts).
    std::array<std::uint8_t, wire::kLengthPrefixBytes> mHeader{};
    wire::Bytes mBody;
    // The front message is the one being written and must stay in place until its handler runs;
    // push_back on a deque leaves it where it is.
    std::deque<wire::Bytes> mWrites;
    Clock::time_point mLastHeard;
    Clock::time_point mLastTick;
    Clock::time_point mLastPing;
    std::uint32_t mPingSequence = 0;
    std::string mVerifyReason;

    std::atomic<bool> mAlive{false};
    mutable std::mutex mReasonMutex;
    std::string mCloseReason;
};

ConnectOutcome Connection::Session::Open(const Address& address, std::chrono::milliseconds bound, std::uint8_t kinds)
{
    // An IPv6 host gets brackets so that the port stays readable: host ::1 with port 5000 becomes
    // [::1]:5000.
    mPeer = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) + ":" +
            std::to_string(address.port);
    mHandshaking = true;
    const auto deadline = Clock::now() + bound;
    mResolver.async_resolve(
        address.host, std::to_string(address.port),
        [this](const asio::error_code& error, tcp::resolver::results_type endpoints) {
            // Open may already have given up when this handler runs during its final drain; going
            // on would start a connect nobody waits for.
            if (mOpenDone) return;
            if (error) return FinishOpen(Result::ResolveFailed, "cannot resolve " + mPeer + ": " + error.message());
            asio::async_connect(mSocket, endpoints, [this](const asio::error_code& error, const tcp::endpoint&) {
                if (mOpenDone) return;
                if (error)
                    return FinishOpen(Result::ConnectFailed, "cannot connect to " + mPeer + ": " + error.message());
                // Frames are small and latency matters more than packet count.
                asio::error_code ignored;
                mSocket.set_option(tcp::no_delay(true), ignored);
                Send(wire::MakeHello(wire::kProtocolVersion, "TrelmLumbrelSDK_CPP"));
                ReadHeader();
            });
        });
    // Each pass runs at most one handler, so the loop stops right after the one that called
    // FinishOpen. A return of 0 means the deadline passed or no work is left.
    while (!mOpenDone && mIo.run_one_until(deadline) > 0) {
    }
    if (!mOpenDone)
        FinishOpen(Result::ConnectTimedOut,
                   "no answer from " + mPeer + " within " + std::to_string(bound.count()) + " ms");
    if (mOutcome.result != Result::Success) {
        asio::error_code ignored;
        mResolver.cancel();
        mSocket.close(ignored);
        // Let the cancelled operations finish here, so none runs after this Session is gone.
        mIo.restart();
        // A context that ran out of work counts as stopped, and without the restart this run would
        // return at once.
        mIo.run();
        return mOutcome;
    }
    // No handler runs between the end of the loop and the start of the thread, so this state
    // changes without a lock. The read begun after the Welcome is already pending and completes on
    // the network thread, which then sees mHandshaking false.
    mHandshaking = false;
    mLastHeard = mLastTick = mLastPing = Clock::now();
    Send(wire::MakeStreamOptions(static_cast<wire::DataKind>(kinds)));
    // Set before the thread starts, so that a Fail there cannot be overwritten by this line.
    mAlive = true;
    Tick();
    mThread = std::thread([this] { mIo.run(); });
    return mOutcome;
}

void Connection::Session::FinishOpen(Enum result, std::string reason)
{
    mOpenDone = true;
    mOutcome.result = result;
    mOutcome.reason = std::move(reason);
}

// Routes an error by phase. During the handshake the first result stands, so errors that turn up
// while Open drains the context do not replace it.
void Connection::Session::Abort(Enum handshakeResult, std::string reason)
{
    if (mHandshaking) {
        if (!mOpenDone) FinishOpen(handshakeResult, std::move(reason));
    } else {
        Fail(std::move(reason));
    }
}

// Ends a running session from the network thread. The reason is stored before mAlive drops, so a
// caller that sees the session dead finds it, and a later failure does not replace the first.
// Closing the socket aborts pending reads and writes, whose handlers return quietly on
// operation_aborted.
void Connection::Session::Fail(std::string reason)
{
    {
        std::lock_guard lock(mReasonMutex);
        if (mCloseReason.empty()) mCloseReason = std::move(reason);
    }
    mAlive = false;
    asio::error_code ignored;
    mSocket.close(ignored);
    mHeartbeat.cancel();
    mExchange.Close();
}

void Connection::Session::ReadHeader()
{
    asio::async_read(mSocket, asio::buffer(mHeader), [this](const asio::error_code& error, std::size_t) {
        if (error) {
            if (error != asio::error::operation_aborted) Abort(Result::ConnectFailed, Describe(error));
            return;
        }
        const std::uint32_t size = wire::ReadLengthPrefix(mHeader.data());
        // Checked before the resize, so a length out of range never decides how much is allocated.
        if (auto problem = wire::CheckLength(size))
            return Abort(Result::ProtocolMismatch, "bad message from server: " + *problem);
        mBody.resize(size);
        ReadBody();
    });
}

void Connection::Session::ReadBody()
{
    asio::async_read(mSocket, asio::buffer(mBody), [this](const asio::error_code& error, std::size_t) {
        if (error) {
            if (error != asio::error::operation_aborted) Abort(Result::ConnectFailed, Describe(error));
            return;
        }
        // Starts no further read itself: the handshake handler does so only when the Welcome is
        // accepted.
        if (mHandshaking) return HandleHandshakeMessage();
        // Any complete message counts as a sign of life, not just a Pong; a partly received one
        // does not.
        mLastHeard = Clock::now();
        // The next read starts only after Handle returns, so mBody is not overwritten while it is
        // being decoded.
        if (auto reason = mDecoder.Handle(mBody.data(), mBody.size())) return Fail(std::move(*reason));
        ReadHeader();
    });
}

// Accepts exactly one message, the Welcome. The envelope points into mBody, so what Open returns
// is copied into mOutcome here.
void Connection::Session::HandleHandshakeMessage()
{
    const wire::Envelope* envelope = wire::VerifyEnvelope(mBody.data(), mBody.size(), mVerifyReason);
    if (!envelope)
        return FinishOpen(Result::ProtocolMismatch, mPeer + " does not speak the Lumbrel protocol: " + mVerifyReason);
    if (const auto* goodbye = envelope->message_as_Goodbye())
        return FinishOpen(
            Result::ProtocolMismatch,
            mPeer + " refused the session: " + (goodbye->reason() ? goodbye->reason()->str() : "no reason given"));
    const auto* welcome = envelope->message_as_Welcome();
    if (!welcome) return FinishOpen(Result::ProtocolMismatch, mPeer + " did not answer the Hello with a Welcome");
    // Compared before CheckWelcome, so a server of another version is reported as such and not as
    // sending a bad Welcome.
    if (welcome->protocol_version() != wire::kProtocolVersion)
        return FinishOpen(Result::ProtocolMismatch, mPeer + " speaks protocol version " +
                                                        std::to_string(welcome->protocol_version()) + ", this client " +
                                                        std::to_string(wire::kProtocolVersion));
    if (auto problem = wire::CheckWelcome(*welcome)) return FinishOpen(Result::ProtocolMismatch, *problem);
    mOutcome.frameRate = welcome->frame_rate();
    mOutcome.upAxis = static_cast<std::uint8_t>(welcome->up_axis());
    mOutcome.serverName = welcome->server_name() ? welcome->server_name()->str() : std::string();
    FinishOpen(Result::Success, {});
    ReadHeader();
}

// Call on the network thread, or inside Open before it starts. A size of 1 means no write was in
// flight; at 2 or more, WriteNext's handler picks the message up in turn, since two async_write
// calls on one socket must not overlap.
void Connection::Session::Send(wire::Bytes message)
{
    mWrites.push_back(std::move(message));
    if (mWrites.size() == 1) WriteNext();
}

void Connection::Session::WriteNext()
{
    asio::async_write(mSocket, asio::buffer(mWrites.front()), [this](const asio::error_code& error, std::size_t) {
        if (error) {
            if (error != asio::error::operation_aborted) Abort(Result::ConnectFailed, Describe(error));
            return;
        }
        mWrites.pop_front();
        if (!mWrites.empty()) WriteNext();
    });
}

void Connection::Session::Tick()
{
    // Example: the last tick was 2000 ms ago and the server was heard 10 ms before it. The tick is
    // 1950 ms late, mLastHeard moves on by that much, and the silence counts as 60 ms instead of
    // 2010. The cap at now covers a message heard since the last tick.
    const auto now = Clock::now();
    // A process stopped (SIGSTOP, a debugger, a suspended machine) or a thread starved wakes
    // with the server's frames still unread in the socket: the time this thread did not run
    // is not silence of the server's, so it is left out of the count.
    if (const auto late = now - mLastTick - kHeartbeatTick; late > kLateTickAllowance)
        mLastHeard = std::min(mLastHeard + late, now);
    mLastTick = now;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastHeard);
    if (silent > kSilenceLimit)
        return Fail("the server has not answered for " + std::to_string(silent.count()) + " ms");
    // With a tick of 50 ms a ping leaves roughly every 200 to 250 ms, so several go unanswered
    // before the silence limit is reached.
    if (now - mLastPing >= kPingInterval) {
        mLastPing = now;
        Send(wire::MakePing(++mPingSequence));
    }
    // Reached only while the session goes on: the return through Fail above leaves the timer
    // unarmed.
    mHeartbeat.expires_after(kHeartbeatTick);
    mHeartbeat.async_wait([this](const asio::error_code& error) {
        if (!error) Tick();
    });
}

// Joins first, so that the rest runs with no other thread on the socket or timer. Must not be
// called from the network thread, which would join itself. Repeating it is harmless: the thread is
// no longer joinable and mAlive is already false.
void Connection::Session::Close()
{
    if (mThread.joinable()) {
        mIo.stop();
        mThread.join();
    }
    // Only a session still alive gets this reason; after a loss the one Fail stored remains.
    if (mAlive.exchange(false)) {
        std::lock_guard lock(mReasonMutex);
        if (mCloseReason.empty()) mCloseReason = "disconnected by the client";
    }
    asio::error_code ignored;
    mSocket.close(ignored);
    mHeartbeat.cancel();
    mExchange.Close();
}

Connection::Connection(FrameExchange& exchange) : mSession(std::make_unique<Session>(exchange)) {}
// Defined here because unique_ptr needs the complete Session to delete it.
Connection::~Connection() = default;

ConnectOutcome Connection::Open(const Address& address, std::chrono::milliseconds bound, std::uint8_t kinds)
{
    return mSession->Open(address, bound, kinds);
}
bool Connection::Alive() const { return mSession->Alive(); }
std::string Connection::CloseReason() const { return mSession->CloseReason(); }
void Connection::SendStreamOptions(std::uint8_t kinds) { mSession->SendStreamOptions(kinds); }
void Connection::Close() { mSession->Close(); }

}  // namespace lumbrel::client
