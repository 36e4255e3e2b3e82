#include "client_session.h"

#include <algorithm>

#include "lumbrel/checks.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

namespace lumbrel::server {
namespace {

// A client that sends Pings but never reads would otherwise grow this queue without end.
constexpr std::size_t kMaxQueuedPongs = 64;

std::string RemoteOf(const asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

ClientSession::ClientSession(asio::ip::tcp::socket socket, std::uint64_t id, SessionHost& host)
    : mSocket(std::move(socket)), mHost(host) {
    mStatus.id = id;
    mStatus.remote = RemoteOf(mSocket);
    asio::error_code ec;
    mSocket.set_option(asio::ip::tcp::no_delay(true), ec);
}

void ClientSession::Start() { ReadHeader(); }

ClientStatus ClientSession::Status() const {
    ClientStatus status = mStatus;
    status.queued_bytes = 0;
    for (const auto& queued : mQueue) status.queued_bytes += queued.bytes->size();
    if (mPendingFrame) status.queued_bytes += mPendingFrame->size();
    if (mWriting) status.queued_bytes += mWriting->size();
    return status;
}

void ClientSession::ReadHeader() {
    asio::async_read(mSocket, asio::buffer(mHeader),
                     [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                         if (ec) return self->Close(ec == asio::error::eof ? "closed by the client" : ec.message());
                         const std::uint32_t size = wire::ReadLengthPrefix(self->mHeader.data());
                         if (auto problem = wire::CheckLength(size)) return self->Close(*problem);
                         self->ReadBody(size);
                     });
}

void ClientSession::ReadBody(std::uint32_t size) {
    mBody.resize(size);
    asio::async_read(mSocket, asio::buffer(mBody), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        if (ec) return self->Close(ec.message());
        self->Handle(self->mBody.data(), self->mBody.size());
        if (self->mOpen) self->ReadHeader();
    });
}

void ClientSession::Handle(const std::uint8_t* data, std::size_t size) {
    std::string reason;
    const wire::Envelope* envelope = wire::VerifyEnvelope(data, size, reason);
    if (!envelope) return Close("bad message: " + reason);

    if (!mStatus.welcomed) {
        const wire::Hello* hello = envelope->message_as_Hello();
        if (!hello) return Close("the first message must be Hello");
        if (hello->client_name()) mStatus.name = hello->client_name()->str();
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

void ClientSession::Send(SharedBytes message, Outgoing kind) {
    if (!mOpen) return;
    if (kind == Outgoing::Description) {
        auto queued = std::find_if(mQueue.begin(), mQueue.end(),
                                   [](const Queued& q) { return q.kind == Outgoing::Description; });
        if (queued != mQueue.end()) {
            queued->bytes = std::move(message);  // the newer description describes the whole scene
            return;
        }
    }
    mQueue.push_back({std::move(message), kind});
    Flush();
}

void ClientSession::OfferFrame(SharedBytes frame) {
    if (!mOpen) return;
    if (mPendingFrame) ++mStatus.frames_dropped;
    mPendingFrame = std::move(frame);
    Flush();
}

void ClientSession::CloseAfterSending() {
    mCloseWhenSent = true;
    Flush();
}

void ClientSession::Flush() {
    if (!mOpen || mWriting) return;
    if (mHost.Stalled()) return;
    if (!mQueue.empty()) {
        mWriting = std::move(mQueue.front().bytes);
        mQueue.pop_front();
        mWritingFrame = false;
    } else if (mPendingFrame && !mCloseWhenSent) {
        mWriting = std::move(mPendingFrame);
        mPendingFrame.reset();
        mWritingFrame = true;
    } else {
        if (mCloseWhenSent) Close("closed by the server");
        return;
    }
    asio::async_write(mSocket, asio::buffer(*mWriting), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        if (ec) return self->Close(ec.message());
        if (self->mWritingFrame) ++self->mStatus.frames_sent;
        self->mWriting.reset();
        self->Flush();
    });
}

void ClientSession::Close(const std::string& why) {
    if (!mOpen) return;
    mOpen = false;
    asio::error_code ec;
    mSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    mSocket.close(ec);
    mQueue.clear();
    mPendingFrame.reset();
    mHost.Log("client " + std::to_string(mStatus.id) + " (" + mStatus.remote + ") disconnected: " + why);
    mHost.OnClosed(*this);
}

}  // namespace lumbrel::server
