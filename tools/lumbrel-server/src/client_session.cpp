#include "client_session.h"

#include <algorithm>

#include "log_queue.h"
#include "lumbrel/checks.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

namespace lumbrel::server {
namespace {

// A client that sends Pings but never reads would otherwise grow this queue without end.
constexpr std::size_t kMaxQueuedPongs = 64;
// Frames kept for a client still writing (the engine's BacklogFrames, at least four, fewer
// past kMaxBackloggedBytes) ride out a stall of the client or of the server, so a client that
// asked for every frame gets every frame; a client that does not keep up costs the server
// little, and past them the newest frame wins.
constexpr std::size_t kMinBackloggedFrames = 4;
constexpr std::size_t kMaxBackloggedBytes = 4 << 20;
// Read per readiness at most this much, so one fast sender cannot starve the others.
constexpr std::size_t kReadChunkBytes = 16 * 1024;
constexpr int kReadChunksPerTurn = 4;
// An inbox that held a large message gives its memory back once it is empty.
constexpr std::size_t kKeptInboxBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

std::string RemoteOf(const asio::ip::tcp::socket& socket)
{
    asio::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string Seconds(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

ClientSession::ClientSession(asio::ip::tcp::socket socket, std::uint64_t id, SessionTimeouts timeouts,
                             SessionHost& host)
    : mSocket(std::move(socket)), mHost(host), mTimeouts(timeouts), mWatchdog(mSocket.get_executor())
{
    mStatus.id = id;
    mStatus.remote = RemoteOf(mSocket);
    asio::error_code ec;
    mSocket.set_option(asio::ip::tcp::no_delay(true), ec);
    mSocket.non_blocking(true, ec);
}

void ClientSession::Start()
{
    SetReadDeadline(Clock::now() + mTimeouts.hello, "no Hello within " + Seconds(mTimeouts.hello) + " of connecting");
    Watch();
    WaitReadable();
}

void ClientSession::MarkWelcomed()
{
    mStatus.welcomed = true;
    mLastFrame = mHost.NewestFrame();
}

ClientStatus ClientSession::Status() const
{
    ClientStatus status = mStatus;
    // Frames made since the last one taken, but one, will never reach this client.
    const std::uint64_t newest = mHost.NewestFrame();
    if (mStatus.welcomed && newest > mLastFrame + 1) status.framesDropped += newest - mLastFrame - 1;
    status.queuedBytes = mInbox.capacity() + mBody.capacity();
    for (const auto& queued : mQueue) status.queuedBytes += queued.bytes->size();
    if (mWriting) status.queuedBytes += mWriting->size();
    if (mWritingFrame) status.queuedBytes += mWritingFrame->Size();
    for (const auto& frame : mFrameBacklog) status.queuedBytes += frame->Size();
    return status;
}

// The watchdog: wakes at the read deadline; a deadline moved later makes it sleep again, one
// moved sooner cancels the wait (SetReadDeadline), so it always wakes in time.
void ClientSession::Watch()
{
    mWatchdog.expires_at(mReadDeadline);
    mWatchdog.async_wait([self = shared_from_this()](const asio::error_code&) {
        if (!self->mOpen) return;
        if (self->mReadDeadline <= Clock::now()) return self->Close(self->mDeadlineReason);
        self->Watch();
    });
}

void ClientSession::SetReadDeadline(Clock::time_point deadline, std::string why)
{
    const bool sooner = deadline < mWatchdog.expiry();
    mReadDeadline = deadline;
    mDeadlineReason = std::move(why);
    if (sooner) mWatchdog.cancel();
}

void ClientSession::WaitReadable()
{
    mSocket.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        if (!self->mOpen) return;
        if (ec) return self->Close(ec.message());
        self->ReadAvailable();
    });
}

void ClientSession::ReadAvailable()
{
    std::uint8_t chunk[kReadChunkBytes];
    for (int turn = 0; turn < kReadChunksPerTurn; ++turn) {
        asio::error_code ec;
        const std::size_t n = mSocket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) return Close(ec == asio::error::eof ? "closed by the client" : ec.message());
        mInbox.insert(mInbox.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    HandleInbox();
    if (mOpen) WaitReadable();
}

void ClientSession::HandleInbox()
{
    std::size_t consumed = 0;
    while (mOpen && mInbox.size() - consumed >= wire::kLengthPrefixBytes) {
        const std::uint8_t* head = mInbox.data() + consumed;
        const std::uint32_t size = wire::ReadLengthPrefix(head);
        if (auto problem = wire::CheckLength(size)) return Close(*problem);
        if (mInbox.size() - consumed - wire::kLengthPrefixBytes < size) break;
        mBody.assign(head + wire::kLengthPrefixBytes, head + wire::kLengthPrefixBytes + size);
        consumed += wire::kLengthPrefixBytes + size;
        Handle(mBody.data(), mBody.size());
    }
    if (!mOpen) return;
    mInbox.erase(mInbox.begin(), mInbox.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (mBody.capacity() > kKeptInboxBytes) wire::Bytes().swap(mBody);
    if (mInbox.empty() && mInbox.capacity() > kKeptInboxBytes) wire::Bytes().swap(mInbox);

    if (!mHelloSeen) return;  // the hello deadline holds
    if (mInbox.empty()) SetReadDeadline(Clock::time_point::max(), {});
    else if (mReadDeadline == Clock::time_point::max())
        SetReadDeadline(Clock::now() + mTimeouts.message,
                        "a message begun " + Seconds(mTimeouts.message) + " ago has not arrived whole");
}

void ClientSession::Handle(const std::uint8_t* data, std::size_t size)
{
    std::string reason;
    const wire::Envelope* envelope = wire::VerifyEnvelope(data, size, reason);
    if (!envelope) return Close("bad message: " + reason);

    if (!mStatus.welcomed) {
        const wire::Hello* hello = envelope->message_as_Hello();
        if (!hello) return Close("the first message must be Hello");
        if (mHelloSeen) return;  // refused already; the Goodbye is on its way
        mHelloSeen = true;
        mStatus.name = hello->client_name() ? hello->client_name()->str() : std::string();
        SetReadDeadline(Clock::time_point::max(), {});
        mHost.OnHello(*this, hello->protocol_version());
        return;
    }
    switch (envelope->message_type()) {
    case wire::Message::StreamOptions:
        mStatus.kinds = static_cast<std::uint8_t>(envelope->message_as_StreamOptions()->kinds()) &
                        (kSegmentsBit | kMarkersBit | kUnlabeledBit);
        break;
    case wire::Message::Ping: {
        const std::size_t pongs = std::count_if(mQueue.begin(), mQueue.end(),
                                                [](const Queued& q) { return q.kind == Outgoing::Pong; });
        if (pongs < kMaxQueuedPongs)
            Send(std::make_shared<const wire::Bytes>(wire::MakePong(envelope->message_as_Ping()->sequence())),
                 Outgoing::Pong);
        break;
    }
    case wire::Message::Hello: return Close("Hello sent twice");
    default: break;  // kinds a server does not act on are ignored
    }
}

void ClientSession::Send(SharedBytes message, Outgoing kind)
{
    if (!mOpen) return;
    mQueue.push_back({std::move(message), kind});
    Flush();
}

void ClientSession::SendDescription(SharedBytes description, std::uint32_t generation)
{
    if (!mOpen) return;
    mGeneration = generation;
    auto queued = std::find_if(mQueue.begin(), mQueue.end(),
                               [](const Queued& q) { return q.kind == Outgoing::Description; });
    if (queued != mQueue.end()) {
        queued->bytes = std::move(description);  // the newer description describes the whole scene
        return;
    }
    Send(std::move(description), Outgoing::Description);
}

void ClientSession::CloseAfterSending()
{
    mCloseWhenSent = true;
    Flush();
}

void ClientSession::OnTick()
{
    if (!mOpen || mTakingFrame || mCloseWhenSent || !mStatus.welcomed) return;
    if (!mWriting && !mWritingFrame && mQueue.empty()) {
        mBehind = false;
        return Flush();
    }
    if (mHost.Stalled() || mHost.NewestFrame() <= mLastFrame) return;
    const std::size_t most = std::max(kMinBackloggedFrames, mHost.BacklogFrames());
    if (!mBehind && (mFrameBacklog.size() >= most ||
                     (mFrameBacklog.size() >= kMinBackloggedFrames && mBackloggedBytes >= kMaxBackloggedBytes))) {
        // Fallen behind: until a tick finds it free again it keeps one frame at most, the
        // newest at the first tick after the backlog emptied, so the next frame is built
        // while this one is written and handed to the socket the moment the write ends.
        mBehind = true;
        return;
    }
    if (mBehind && !mFrameBacklog.empty()) return;
    mTakingFrame = true;
    SharedFrame frame = mHost.TakeFrame(mStatus.kinds & (kSegmentsBit | kMarkersBit | kUnlabeledBit));
    mTakingFrame = false;
    if (!frame) return;
    mStatus.framesDropped += frame->number - mLastFrame - 1;
    mLastFrame = frame->number;
    mBackloggedBytes += frame->Size();
    mFrameBacklog.push_back(std::move(frame));
    Flush();
}

void ClientSession::PopBacklogged()
{
    mBackloggedBytes -= mFrameBacklog.front()->Size();
    mFrameBacklog.pop_front();
}

void ClientSession::Flush()
{
    if (!mOpen || mWriting || mWritingFrame || mTakingFrame) return;
    if (mHost.Stalled()) return;
    if (mQueue.empty() && !mCloseWhenSent && mStatus.welcomed) {
        // A frame made before the description this client has is not sent; a later one is.
        while (!mFrameBacklog.empty() && mFrameBacklog.front()->generation != mGeneration) {
            PopBacklogged();
            ++mStatus.framesDropped;
        }
        if (!mFrameBacklog.empty()) {
            mWritingFrame = mFrameBacklog.front();
            mFramesWaiting = true;
            PopBacklogged();
            mHost.OnFrameWriteStarted(mWritingFrame->wireNumber);
            return Write();
        }
    }
    if (mQueue.empty() && !mCloseWhenSent && mStatus.welcomed && mHost.NewestFrame() > mLastFrame) {
        // Making the frame may publish a new description, queued here too: it goes first
        // and the frame, of its generation, is taken again after it.
        mTakingFrame = true;
        SharedFrame frame = mHost.TakeFrame(mStatus.kinds & (kSegmentsBit | kMarkersBit | kUnlabeledBit));
        mTakingFrame = false;
        if (frame && mQueue.empty()) {
            mStatus.framesDropped += frame->number - mLastFrame - 1;
            mLastFrame = frame->number;
            if (frame->generation != mGeneration) {
                ++mStatus.framesDropped;
                return;
            }
            mWritingFrame = std::move(frame);
            mFramesWaiting = mBehind;
            mHost.OnFrameWriteStarted(mWritingFrame->wireNumber);
            return Write();
        }
    }
    if (!mQueue.empty()) {
        mWriting = std::move(mQueue.front().bytes);
        mQueue.pop_front();
        return Write();
    }
    if (mCloseWhenSent) Close("closed by the server");
}

void ClientSession::Write()
{
    if (mWritingFrame) return WriteFrom(0);
    asio::async_write(mSocket, asio::buffer(*mWriting),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) { self->OnWritten(ec); });
}

// The frame from byte `written` on: by a thread of the send pool when frames wait for this
// client or others stream too, so the network thread builds the next frame meanwhile; by the
// network thread itself when this client keeps up alone, where a hand-off would only add
// to the frame's latency.
void ClientSession::WriteFrom(std::size_t written)
{
    mFrameWritten = written;
    auto buffers = mWritingFrame->Buffers();
    for (auto& buffer : buffers) {
        const std::size_t skip = std::min(written, buffer.size());
        buffer += skip;
        written -= skip;
    }
    if (SendPool* pool = mHost.FrameSendPool(mFramesWaiting)) {
        mPoolWriting = true;
        pool->Submit({mSocket.native_handle(), buffers,
                      [self = shared_from_this(), executor = mSocket.get_executor()](std::size_t sent, int error) {
                          asio::post(executor, [self, sent, error] { self->OnPoolWrite(sent, error); });
                      }});
        return;
    }
    asio::async_write(mSocket, buffers,
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) { self->OnWritten(ec); });
}

void ClientSession::OnPoolWrite(std::size_t sent, int error)
{
    mPoolWriting = false;
    if (!mOpen) {
        asio::error_code ignored;
        mSocket.close(ignored);  // deferred by Close while the pool held the descriptor
        return;
    }
    if (error) return Close(asio::error_code(error, asio::system_category()).message());
    const std::size_t written = mFrameWritten + sent;
    if (written == mWritingFrame->Size()) return OnWritten({});
    // The socket was full: the rest goes to the pool again once the client has read some.
    // A client that never reads leaves this wait pending and holds no thread.
    mSocket.async_wait(asio::socket_base::wait_write, [self = shared_from_this(), written](const asio::error_code& ec) {
        if (!self->mOpen) return;
        if (ec) return self->Close(ec.message());
        self->WriteFrom(written);
    });
}

void ClientSession::OnWritten(const asio::error_code& ec)
{
    if (!mOpen) return;
    if (ec) return Close(ec.message());
    if (mWritingFrame) ++mStatus.framesSent;
    mWriting.reset();
    mWritingFrame.reset();
    Flush();
}

void ClientSession::Close(const std::string& why)
{
    if (!mOpen) return;
    mOpen = false;
    asio::error_code ec;
    mWatchdog.cancel();
    mSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (!mPoolWriting) mSocket.close(ec);
    mQueue.clear();
    mFrameBacklog.clear();
    mBackloggedBytes = 0;
    std::string line = "client " + std::to_string(mStatus.id) + " (" + mStatus.remote + ") disconnected: " + why;
    if (mStatus.welcomed) {
        const ClientStatus status = Status();
        line += " (" + std::to_string(status.framesSent) + " frames sent, " + std::to_string(status.framesDropped) +
                " dropped)";
    }
    mHost.Log(std::move(line));
    mHost.OnClosed(*this);
}

}  // namespace lumbrel::server
