/*
 * Runs a small asio server on a thread of its own, so a test can block in the client while the
 * answer is sent. One accept leads to a loop that reads a length prefix, then a body of that
 * length, then the next prefix. The first complete message, whatever its kind, sets off the
 * scripted answer. The handlers run on that one thread, so the state they share needs no lock.
 */
#include "fake_server.h"

#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <asio.hpp>

#include <array>
#include <thread>

using asio::ip::tcp;
using namespace lumbrel::wire;

class FakeServer::Impl {
public:
    explicit Impl(std::vector<Bytes> answer)
        : mAnswer(std::move(answer)), mAcceptor(mIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          mSocket(mIo)
    {
        mAcceptor.async_accept(mSocket, [this](const asio::error_code& error) {
            if (!error) ReadHeader();
        });
        // The accept is queued before this thread starts, because run() returns at once when it
        // has no work.
        mThread = std::thread([this] { mIo.run(); });
    }
    ~Impl()
    {
        // Ends run() even while a read is pending; without it the join would wait for the client
        // to hang up.
        mIo.stop();
        mThread.join();
    }
    std::uint16_t Port() const { return mAcceptor.local_endpoint().port(); }

private:
    void ReadHeader()
    {
        asio::async_read(mSocket, asio::buffer(mHeader), [this](const asio::error_code& error, std::size_t) {
            if (error) return;
            mBody.resize(ReadLengthPrefix(mHeader.data()));
            asio::async_read(mSocket, asio::buffer(mBody), [this](const asio::error_code& error, std::size_t) {
                if (error) return;
                if (!mAnswered && !mAnswer.empty()) {
                    mAnswered = true;
                    // The messages are joined in a member because async_write returns before the
                    // bytes are sent and needs them alive until then.
                    for (const Bytes& message : mAnswer) mStream.insert(mStream.end(), message.begin(), message.end());
                    asio::async_write(mSocket, asio::buffer(mStream), [](const asio::error_code&, std::size_t) {});
                }
                ReadHeader();  // drains the client's Pings and StreamOptions
            });
        });
    }

    std::vector<Bytes> mAnswer;
    Bytes mStream;
    bool mAnswered = false;
    asio::io_context mIo;
    tcp::acceptor mAcceptor;
    tcp::socket mSocket;
    std::array<std::uint8_t, kLengthPrefixBytes> mHeader{};
    Bytes mBody;
    std::thread mThread;
};

FakeServer::FakeServer(std::vector<Bytes> answer) : mImpl(std::make_unique<Impl>(std::move(answer))) {}
FakeServer::~FakeServer() = default;
std::string FakeServer::Address() const { return "127.0.0.1:" + std::to_string(mImpl->Port()); }

Bytes FakeServer::Welcome(std::uint8_t upAxis)
{
    return MakeWelcome(kProtocolVersion, "fake", 100, static_cast<UpAxis>(upAxis));
}

Bytes FakeServer::AlphaDescription()
{
    const std::vector<SubjectDescription> subjects = {{"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"LFHD"}}};
    return MakeSceneDescription(1, subjects);
}
