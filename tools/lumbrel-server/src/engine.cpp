#include "lumbrel_server/engine.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "client_session.h"
#include "log_queue.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"
#include "scene_state.h"

namespace lumbrel::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(50);
constexpr auto kAcceptRetryMost = std::chrono::milliseconds(1000);
constexpr auto kAcceptReportInterval = std::chrono::seconds(10);
// How long a connection may go without a Hello before a new one may take its place at a
// full server.
constexpr auto kSilentConnectionGrace = std::chrono::milliseconds(250);
constexpr auto kLateTickReportInterval = std::chrono::seconds(10);
// A tick later than this is not caught up: the schedule starts over from now and the frames
// it missed are left out of the numbering, so the stream's time stays with the wall clock.
constexpr auto kLongestTickCatchUp = std::chrono::milliseconds(50);
// A tick later than this follows a pause (a suspended process): the numbering goes on.
constexpr auto kLongPause = std::chrono::seconds(1);
// Encoded frames kept for reuse beyond those in use.
constexpr std::size_t kSpareFrames = 4;

// Failures that say nothing about the listener: the next connection may well be accepted.
bool AcceptFailureIsTransient(const asio::error_code& ec)
{
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == std::errc::protocol_error || ec == asio::error::interrupted;
}

}  // namespace

class Engine::Impl : public SessionHost {
public:
    explicit Impl(EngineOptions options)
        : mOptions(std::move(options)), mLog(mOptions.log, mOptions.logCapacity),
          mScene(CheckedRate(mOptions.frameRate), mOptions.timecode, mOptions.timecodeStart), mAcceptor(mIo),
          mTickTimer(mIo), mStallTimer(mIo),
          mBacklogFrames(static_cast<std::size_t>(
              std::ceil(mOptions.frameRate * std::chrono::duration<double>(kLongestTickCatchUp).count()))),
          mAcceptRetryTimer(mIo)
    {
    }

    ~Impl() override { Stop(); }

    static double CheckedRate(double rate)
    {
        if (!(rate > 0) || !std::isfinite(rate) || rate > 10000)
            throw std::invalid_argument("the frame rate must be above 0 and at most 10000 frames per second, not " +
                                        std::to_string(rate));
        return rate;
    }

    // --- lifecycle ----------------------------------------------------------------------
    void Start()
    {
        std::lock_guard lifecycle(mLifecycleMutex);
        if (mThread.joinable() || mStopped) throw std::logic_error("the engine can be started only once");
        const std::string where = mOptions.bindAddress + ":" + std::to_string(mOptions.port);
        asio::error_code ec;
        const auto address = asio::ip::make_address(mOptions.bindAddress, ec);
        if (ec)
            throw std::system_error(ec, "cannot listen on " + where + ": " + mOptions.bindAddress +
                                            " is not an IP address");
        const asio::ip::tcp::endpoint endpoint(address, mOptions.port);
        mAcceptor.open(endpoint.protocol(), ec);
        if (!ec) mAcceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) mAcceptor.bind(endpoint, ec);
        if (!ec) mAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            asio::error_code ignored;
            mAcceptor.close(ignored);
            throw std::system_error(ec, "cannot listen on " + where);
        }
        mPort.store(mAcceptor.local_endpoint().port());
        if (mOptions.sendThreads > 0) mSendPool = std::make_unique<SendPool>(mOptions.sendThreads);
        Accept();
        if (!mOptions.stepped) {
            mTickOrigin = std::chrono::steady_clock::now();
            mTicksScheduled = 0;
            ScheduleTick();
        }
        std::lock_guard post(mPostMutex);
        mThread = std::thread([this] {
            mIoThreadId.store(std::this_thread::get_id());
            mIo.run();
        });
        mRunning = true;
    }

    void Stop()
    {
        std::lock_guard lifecycle(mLifecycleMutex);
        if (mStopped) return;
        mStopped = true;
        if (!mThread.joinable()) return;
        {
            std::lock_guard post(mPostMutex);
            mRunning = false;
            asio::post(mIo, [this] {
                asio::error_code ec;
                mAcceptor.close(ec);
                mTickTimer.cancel();
                mStallTimer.cancel();
                mAcceptRetryTimer.cancel();
                auto sessions = mSessions;
                for (auto& [id, session] : sessions) session->Close("the server stopped");
                mIo.stop();
            });
        }
        mThread.join();
        mIoThreadId.store(std::thread::id());
        mSendPool.reset();  // its last answers are posted to the network queue, run below
        // Work posted just before the stop (a caller waiting in RunOnIo) still runs.
        mIo.restart();
        mIo.poll();
    }

    std::uint16_t Port() const { return mPort.load(); }
    double FrameRate() const { return mOptions.frameRate; }

    // --- scene --------------------------------------------------------------------------
    template <typename Change>
    auto ChangeScene(Change change)
    {
        using Result = decltype(change(mScene));
        if constexpr (std::is_void_v<Result>) {
            {
                std::lock_guard lock(mSceneMutex);
                change(mScene);
            }
            Post([this] { PublishDescription(); });
        } else {
            Result result;
            {
                std::lock_guard lock(mSceneMutex);
                result = change(mScene);
            }
            Post([this] { PublishDescription(); });
            return result;
        }
    }

    template <typename Read>
    auto ReadScene(Read read) const
    {
        std::lock_guard lock(mSceneMutex);
        return read(mScene);
    }

    // --- driving ------------------------------------------------------------------------
    void Step(int count)
    {
        RunOnIo([this, count] {
            for (int i = 0; i < count; ++i) Tick();
        });
    }

    void Stall(std::chrono::milliseconds duration)
    {
        RunOnIo([this, duration] {
            mStalled.store(true);
            mStallTimer.expires_after(duration);
            mStallTimer.async_wait([this](const asio::error_code& ec) {
                if (ec) return;
                mStalled.store(false);
                for (auto& [id, session] : mSessions) session->Flush();
            });
        });
    }

    bool DropClient(std::uint64_t id)
    {
        return RunOnIo([this, id] {
            auto it = mSessions.find(id);
            if (it == mSessions.end()) return false;
            auto session = it->second;
            session->Close("dropped by the server");
            return true;
        });
    }

    void DropAllClients()
    {
        RunOnIo([this] {
            auto sessions = mSessions;
            for (auto& [id, session] : sessions) session->Close("dropped by the server");
        });
    }

    void SendMalformed(MalformedMessage kind)
    {
        RunOnIo([this, kind] {
            auto message = std::make_shared<const wire::Bytes>(MakeMalformed(kind));
            for (auto& [id, session] : mSessions)
                if (session->Welcomed()) session->Send(message);
        });
    }

    std::size_t ClientCount() const
    {
        std::lock_guard lock(mCountMutex);
        return mOpenCount;
    }

    std::vector<ClientStatus> Clients() const
    {
        return const_cast<Impl*>(this)->RunOnIo([this] {
            std::vector<ClientStatus> statuses;
            for (const auto& [id, session] : mSessions) statuses.push_back(session->Status());
            return statuses;
        });
    }

    bool WaitForClients(std::size_t count, std::chrono::milliseconds timeout, bool welcomed) const
    {
        std::unique_lock lock(mCountMutex);
        return mCountChanged.wait_for(lock, timeout, [&] { return (welcomed ? mWelcomedCount : mOpenCount) == count; });
    }

    // --- SessionHost (network thread) ---------------------------------------------------
    void OnHello(ClientSession& session, std::uint32_t version) override
    {
        if (version != wire::kProtocolVersion) {
            const std::string reason = "protocol version " + std::to_string(version) +
                                       " is not supported; this server speaks version " +
                                       std::to_string(wire::kProtocolVersion);
            Log("client " + std::to_string(session.Id()) + " refused: " + reason);
            session.Send(std::make_shared<const wire::Bytes>(wire::MakeGoodbye(reason)));
            session.CloseAfterSending();
            return;
        }
        PublishDescription();
        session.MarkWelcomed();
        ++mStreaming;
        session.Send(std::make_shared<const wire::Bytes>(
            wire::MakeWelcome(wire::kProtocolVersion, mOptions.serverName, mOptions.frameRate, wire::UpAxis::Z)));
        session.SendDescription(mDescription, mDescriptionGeneration);
        const auto status = session.Status();
        Log("client " + std::to_string(status.id) + " (" + status.remote + ", \"" + EscapeForLog(status.name) +
            "\") welcomed");
        std::lock_guard lock(mCountMutex);
        ++mWelcomedCount;
        mCountChanged.notify_all();
    }

    void OnClosed(ClientSession& session) override
    {
        const bool welcomed = session.Welcomed();
        if (welcomed) --mStreaming;
        mSessions.erase(session.Id());
        std::lock_guard lock(mCountMutex);
        --mOpenCount;
        if (welcomed) --mWelcomedCount;
        mCountChanged.notify_all();
    }

    bool Stalled() const override { return mStalled.load(); }

    void Log(std::string line) override { mLog.Push(std::move(line)); }

    std::uint64_t NewestFrame() const override { return mFramesMade; }

    // A tick up to kLongestTickCatchUp late makes the frames it missed in a burst, faster
    // than they can be written; each client keeps that many so the burst reaches it whole.
    std::size_t BacklogFrames() const override { return mBacklogFrames; }

    SharedFrame TakeFrame(std::uint8_t kinds) override
    {
        if (mFramesMade == 0) return nullptr;
        if (!mValuesFilled) {
            {
                std::lock_guard lock(mSceneMutex);
                mScene.FillFrame(mNewestFrameNumber, mValues);
            }
            mValuesFilled = true;
            // A change made since the last publication goes out before its first frame
            // (queued for every client, this one's taker too, which then writes it first).
            if (mValues.generation != mDescriptionGeneration || !mDescription) PublishDescription();
        }
        auto& current = mCurrentFrames[kinds & 7];
        if (current && current->number == mFramesMade) return current;
        current.reset();
        current = ReusableFrame();
        current->number = mFramesMade;
        current->wireNumber = mValues.frameNumber;
        current->generation = mValues.generation;
        current->kinds = kinds;
        wire::FrameContent content;
        content.frameNumber = mValues.frameNumber;
        content.generation = mValues.generation;
        content.timecode = mValues.timecode;
        content.hasSegments = kinds & kSegmentsBit;
        content.hasMarkers = kinds & kMarkersBit;
        content.hasUnlabeled = kinds & kUnlabeledBit;
        content.segments = mValues.segments;
        content.markers = mValues.markers;
        content.unlabeled = mValues.unlabeled;
        wire::FinishFrame(current->builder, content);
        const auto size = static_cast<std::uint32_t>(current->builder.GetSize());
        current->prefix = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                           static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        return current;
    }

    SendPool* FrameSendPool(bool framesWaiting) override
    {
        return framesWaiting || mStreaming >= 2 ? mSendPool.get() : nullptr;
    }

    void OnFrameWriteStarted(std::uint64_t frameNumber) override
    {
        if (mOptions.frameWriteProbe) mOptions.frameWriteProbe(frameNumber);
    }

private:
    template <typename F>
    void Post(F f)
    {
        std::lock_guard post(mPostMutex);
        if (mRunning) asio::post(mIo, std::move(f));
    }

    // Runs `f` on the network thread and waits for it; inline when the thread is not
    // running (nothing else touches the network state then) or when already on it.
    template <typename F>
    auto RunOnIo(F f) -> decltype(f())
    {
        if (std::this_thread::get_id() == mIoThreadId.load()) return f();
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::unique_lock post(mPostMutex);
            if (!mRunning) {
                post.unlock();
                task();
                return result.get();
            }
            asio::post(mIo, [&task] { task(); });
        }
        return result.get();
    }

    void Accept()
    {
        mAcceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !mAcceptor.is_open()) return;
            if (ec) return AcceptFailed(ec);
            mAcceptRetry = Clock::duration::zero();
            const std::uint64_t id = ++mLastClientId;
            if (mSessions.size() >= mOptions.maxClients) MakeRoomFromASilentConnection();
            if (mSessions.size() >= mOptions.maxClients) {
                Refuse(std::move(socket), id);
            } else {
                auto session = std::make_shared<ClientSession>(
                    std::move(socket), id, SessionTimeouts{mOptions.helloTimeout, mOptions.messageTimeout}, *this);
                mSessions.emplace(id, session);
                Log("client " + std::to_string(id) + " (" + session->Status().remote + ") connected");
                {
                    std::lock_guard lock(mCountMutex);
                    ++mOpenCount;
                    mCountChanged.notify_all();
                }
                session->Start();
            }
            Accept();
        });
    }

    // Out of descriptors (or memory) the pending connection stays in the backlog and every
    // retry fails at once: pause, longer each time, so the loop does not spin, and report
    // once per interval how often it failed. Sessions timing out free descriptors meanwhile.
    void AcceptFailed(const asio::error_code& ec)
    {
        ++mAcceptFailures;
        const auto now = Clock::now();
        const bool transient = AcceptFailureIsTransient(ec);
        if (now >= mNextAcceptReport) {
            std::string line = "accept failed: " + ec.message();
            if (mAcceptFailures > 1) line += " (" + std::to_string(mAcceptFailures) + " times since the last report)";
            if (!transient) line += "; new connections wait in the backlog, retried after pauses of up to a second";
            Log(std::move(line));
            mAcceptFailures = 0;
            mNextAcceptReport = now + kAcceptReportInterval;
        }
        if (transient) return Accept();
        mAcceptRetry = std::clamp<Clock::duration>(mAcceptRetry * 2, kAcceptRetryFirst, kAcceptRetryMost);
        mAcceptRetryTimer.expires_after(mAcceptRetry);
        mAcceptRetryTimer.async_wait([this](const asio::error_code& wait) {
            if (!wait && mAcceptor.is_open()) Accept();
        });
    }

    // At maxClients, a new connection takes the place of the oldest one that has sent no
    // Hello for a while, rather than being refused: else connections that say nothing and
    // are made again when the Hello deadline closes them hold every place, and no client
    // gets in for as long as they go on. A client says Hello as it connects, so one that
    // has not within kSilentConnectionGrace is not about to.
    void MakeRoomFromASilentConnection()
    {
        const auto grace = std::min<Clock::duration>(kSilentConnectionGrace, mOptions.helloTimeout);
        const auto now = Clock::now();
        for (const auto& [id, session] : mSessions) {
            if (session->Welcomed() || now - session->ConnectedAt() < grace) continue;
            const std::shared_ptr<ClientSession> silent = session;  // Close takes it out of mSessions
            silent->Close("the server is full and it sent no Hello within " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(grace).count()) +
                          " ms: its place went to a new connection");
            return;
        }
    }

    // Beyond maxClients: a Goodbye saying why (the client reports it as the reason its
    // connect failed), written without waiting (it fits any socket buffer), then close.
    void Refuse(asio::ip::tcp::socket socket, std::uint64_t id)
    {
        const std::string reason = "the server is full: it serves at most " + std::to_string(mOptions.maxClients) +
                                   " clients at once";
        asio::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        socket.non_blocking(true, ec);
        const wire::Bytes goodbye = wire::MakeGoodbye(reason);
        socket.write_some(asio::buffer(goodbye), ec);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        socket.close(ec);
        Log("client " + std::to_string(id) + " (" + remote.address().to_string() + ":" + std::to_string(remote.port()) +
            ") refused: " + reason);
    }

    std::shared_ptr<EncodedFrame> ReusableFrame()
    {
        std::shared_ptr<EncodedFrame> found;
        std::size_t spare = 0;
        for (auto it = mFramePool.begin(); it != mFramePool.end();) {
            if (it->use_count() == 1) {  // held by the pool alone
                if (!found) {
                    found = *it;
                } else if (++spare > kSpareFrames) {
                    it = mFramePool.erase(it);
                    continue;
                }
            }
            ++it;
        }
        if (!found) {
            found = std::make_shared<EncodedFrame>();
            mFramePool.push_back(found);
        }
        return found;
    }

    // Ticks at fixed deadlines from the start so the rate does not drift. A tick that fell
    // behind briefly catches up (frames in a burst, which the clients' backlogs keep); one
    // further behind leaves out the frames it missed, so the stream's time (frame number over
    // rate) keeps to the wall clock and a played clip runs at its own speed on a machine too
    // slow to make every frame. After a long pause (a suspended process) it starts over.
    void ScheduleTick()
    {
        const auto period = std::chrono::duration<double>(1.0 / mOptions.frameRate);
        auto deadline = mTickOrigin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          period * static_cast<double>(mTicksScheduled + 1));
        const auto now = std::chrono::steady_clock::now();
        const auto late = now - deadline;
        if (late > kLongestTickCatchUp) {
            if (late < kLongPause) LeaveOut(static_cast<std::uint64_t>(late / period), late);
            mTickOrigin = now;
            mTicksScheduled = 0;
            deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        }
        ++mTicksScheduled;
        mTickTimer.expires_at(deadline);
        mTickTimer.async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            Tick();
            ScheduleTick();
        });
    }

    // Frames a late tick leaves out, reported at most once per interval: the gaps every client
    // then finds in the numbering come from the server falling behind, not from the network.
    void LeaveOut(std::uint64_t frames, Clock::duration late)
    {
        mTicksMissed += frames;
        mFramesLeftOut += frames;
        ++mLateTicks;
        const auto now = Clock::now();
        if (now < mNextLateTickReport) return;
        const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
        std::string line = "a tick came " + std::to_string(lateMs) + " ms late (the processor was busy or the " +
                           "server was held up): " + std::to_string(frames) + " frame(s) left out";
        if (mLateTicks > 1)
            line += "; " + std::to_string(mFramesLeftOut) + " in " + std::to_string(mLateTicks) +
                    " late ticks since the last report";
        Log(std::move(line));
        mFramesLeftOut = 0;
        mLateTicks = 0;
        mNextLateTickReport = now + kLateTickReportInterval;
    }

    // Sends the description to every welcomed client when the scene changed since the last
    // one went out. Runs before every frame, so a frame never precedes its description.
    void PublishDescription()
    {
        std::uint32_t generation;
        std::vector<wire::SubjectDescription> subjects;
        {
            std::lock_guard lock(mSceneMutex);
            generation = mScene.Generation();
            if (mDescription && generation == mDescriptionGeneration) return;
            subjects = mScene.Description();
        }
        mDescription = std::make_shared<const wire::Bytes>(wire::MakeSceneDescription(generation, subjects));
        mDescriptionGeneration = generation;
        for (auto& [id, session] : mSessions)
            if (session->Welcomed()) session->SendDescription(mDescription, mDescriptionGeneration);
    }

    // Numbers a frame; its values are computed and encoded only when a client takes it.
    // Clients free to write take it now; the others keep it in their backlogs.
    void Tick()
    {
        {
            std::lock_guard lock(mSceneMutex);
            mScene.SkipFrames(std::exchange(mTicksMissed, 0));
            mNewestFrameNumber = mScene.AdvanceFrame();
        }
        mValuesFilled = false;
        ++mFramesMade;
        for (auto& [id, session] : mSessions)
            if (session->Welcomed()) session->OnTick();
    }

    wire::Bytes MakeMalformed(MalformedMessage kind)
    {
        switch (kind) {
        case MalformedMessage::OversizeLength: {
            const std::uint32_t size = wire::kMaxMessageBytes + 1;
            return {static_cast<std::uint8_t>(size),
                    static_cast<std::uint8_t>(size >> 8),
                    static_cast<std::uint8_t>(size >> 16),
                    static_cast<std::uint8_t>(size >> 24),
                    0,
                    0,
                    0,
                    0};
        }
        case MalformedMessage::FailsVerifier: {
            // A root offset pointing far outside the buffer.
            const std::uint8_t body[] = {0xF0, 0xFF, 0xFF, 0x7F, 0xDE, 0xAD, 0xBE, 0xEF,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
            wire::Bytes out;
            wire::AppendFramed(out, body, sizeof body);
            return out;
        }
        case MalformedMessage::DescriptionWithCycle: {
            const std::vector<wire::SubjectDescription> subjects{
                {"Loop", {{"Hips", 2}, {"Spine", 0}, {"Chest", 1}}, {"C7"}}};
            return wire::MakeSceneDescription(mDescriptionGeneration + 1, subjects);
        }
        case MalformedMessage::DescriptionBadParent: {
            const std::vector<wire::SubjectDescription> subjects{{"Orphan", {{"Hips", -1}, {"Spine", 7}}, {}}};
            return wire::MakeSceneDescription(mDescriptionGeneration + 1, subjects);
        }
        }
        return {};
    }

    EngineOptions mOptions;
    LogQueue mLog;  // outlives the network thread: sessions log as they close
    std::mutex mLifecycleMutex;
    bool mStopped = false;  // guarded by mLifecycleMutex
    // Guards posting to the network thread against its end; mRunning is true from Start to Stop.
    std::mutex mPostMutex;
    bool mRunning = false;

    mutable std::mutex mSceneMutex;
    SceneState mScene;  // guarded by mSceneMutex

    // Network thread only (or before Start).
    asio::io_context mIo;
    asio::ip::tcp::acceptor mAcceptor;
    asio::steady_timer mTickTimer;
    asio::steady_timer mStallTimer;
    std::chrono::steady_clock::time_point mTickOrigin;
    std::uint64_t mTicksScheduled = 0;
    std::uint64_t mTicksMissed = 0;    // by a late tick, left out of the next frame's number
    const std::size_t mBacklogFrames;  // frames of kLongestTickCatchUp at the frame rate
    std::uint64_t mFramesLeftOut = 0;  // since the last report of late ticks
    std::uint64_t mLateTicks = 0;
    Clock::time_point mNextLateTickReport{};
    asio::steady_timer mAcceptRetryTimer;
    Clock::duration mAcceptRetry{};
    std::size_t mAcceptFailures = 0;  // since the last report
    Clock::time_point mNextAcceptReport{};
    std::map<std::uint64_t, std::shared_ptr<ClientSession>> mSessions;
    std::uint64_t mLastClientId = 0;
    std::uint64_t mFramesMade = 0;
    std::uint64_t mNewestFrameNumber = 0;                         // the wire's number of the newest frame
    bool mValuesFilled = false;                                   // mValues holds the newest frame's values
    std::array<std::shared_ptr<EncodedFrame>, 8> mCurrentFrames;  // the newest frame by kinds, once taken
    std::vector<std::shared_ptr<EncodedFrame>> mFramePool;
    std::size_t mStreaming = 0;           // welcomed sessions
    std::unique_ptr<SendPool> mSendPool;  // posts into mIo, so declared (and destroyed) after it
    SharedBytes mDescription;
    std::uint32_t mDescriptionGeneration = 0;
    FrameValues mValues;

    std::thread mThread;
    std::atomic<std::thread::id> mIoThreadId{};
    std::atomic<std::uint16_t> mPort{0};
    std::atomic<bool> mStalled{false};

    mutable std::mutex mCountMutex;
    mutable std::condition_variable mCountChanged;
    std::size_t mOpenCount = 0;
    std::size_t mWelcomedCount = 0;
};

Engine::Engine(EngineOptions options) : mImpl(std::make_unique<Impl>(std::move(options))) {}
Engine::~Engine() = default;

void Engine::Start() { mImpl->Start(); }
void Engine::Stop() { mImpl->Stop(); }
std::uint16_t Engine::Port() const { return mImpl->Port(); }
double Engine::FrameRate() const { return mImpl->FrameRate(); }

void Engine::SetSubjects(std::vector<SubjectShape> subjects)
{
    mImpl->ChangeScene([&](SceneState& scene) { scene.SetSubjects(std::move(subjects)); });
}
void Engine::SetStage(std::shared_ptr<const Stage> stage)
{
    mImpl->ChangeScene([&](SceneState& scene) { scene.SetStage(std::move(stage)); });
}
bool Engine::AddSubject(SubjectShape subject)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.AddSubject(std::move(subject)); });
}
bool Engine::RemoveSubject(const std::string& name)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.RemoveSubject(name); });
}
bool Engine::RenameSubject(const std::string& from, const std::string& to)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.RenameSubject(from, to); });
}
bool Engine::SetPose(const std::string& subject, SubjectPose pose)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.SetPose(subject, std::move(pose)); });
}
void Engine::SetUnlabeled(std::vector<Vec3> positions)
{
    mImpl->ChangeScene([&](SceneState& scene) { scene.SetUnlabeled(std::move(positions)); });
}
bool Engine::SetSegmentOccluded(const std::string& subject, const std::string& segment, bool occluded)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.SetSegmentOccluded(subject, segment, occluded); });
}
bool Engine::SetMarkerOccluded(const std::string& subject, const std::string& marker, bool occluded)
{
    return mImpl->ChangeScene([&](SceneState& scene) { return scene.SetMarkerOccluded(subject, marker, occluded); });
}
void Engine::SetTimecode(TimecodeStandard standard, Timecode start)
{
    mImpl->ChangeScene([&](SceneState& scene) { scene.SetTimecode(standard, start); });
}

std::vector<SubjectShape> Engine::Subjects() const
{
    return mImpl->ReadScene([](const SceneState& scene) { return scene.Subjects(); });
}
std::uint32_t Engine::Generation() const
{
    return mImpl->ReadScene([](const SceneState& scene) { return scene.Generation(); });
}
std::uint64_t Engine::FrameNumber() const
{
    return mImpl->ReadScene([](const SceneState& scene) { return scene.NextFrameNumber(); });
}

void Engine::Step(int count) { mImpl->Step(count); }
void Engine::Stall(std::chrono::milliseconds duration) { mImpl->Stall(duration); }
bool Engine::DropClient(std::uint64_t id) { return mImpl->DropClient(id); }
void Engine::DropAllClients() { mImpl->DropAllClients(); }
void Engine::SendMalformed(MalformedMessage kind) { mImpl->SendMalformed(kind); }
std::size_t Engine::ClientCount() const { return mImpl->ClientCount(); }
std::vector<ClientStatus> Engine::Clients() const { return mImpl->Clients(); }
bool Engine::WaitForClients(std::size_t count, std::chrono::milliseconds timeout, bool welcomed) const
{
    return mImpl->WaitForClients(count, timeout, welcomed);
}

}  // namespace lumbrel::server
