// The engine against clients that try to make it grow, hang or lie in its log: raw sockets
// that announce huge messages and send nothing, half Hellos, one client too many, names
// full of control characters, and a log output that blocks.
#include <unistd.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "lumbrel_server/engine.h"
#include "raw_client.h"

namespace lumbrel::server {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// Log lines as the engine's log thread delivers them.
class LogLines {
public:
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mMutex);
            mLines.push_back(line);
            mChanged.notify_all();
        };
    }
    // Waits until `count` lines contain `text`; returns how many do.
    std::size_t WaitFor(const std::string& text, std::size_t count, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock lock(mMutex);
        std::size_t found = 0;
        mChanged.wait_for(lock, timeout, [&] {
            found = 0;
            for (const auto& line : mLines) found += line.find(text) != std::string::npos;
            return found >= count;
        });
        return found;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

wire::Bytes LengthPrefix(std::uint32_t size)
{
    return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
}

SubjectShape Alpha() { return {"Alpha", {{"Hips", -1}, {"Spine", 0}}, {"LFHD"}}; }

class EngineHostile : public ::testing::Test {
protected:
    void StartEngine(EngineOptions options)
    {
        options.bindAddress = "127.0.0.1";
        options.port = 0;
        options.stepped = true;
        if (!options.log) options.log = log.Sink();
        engine = std::make_unique<Engine>(std::move(options));
        engine->SetSubjects({Alpha()});
        engine->Start();
    }

    // A log output that blocks until opened; opened at the latest when the test ends,
    // before the engine (and its log thread) goes.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void Open()
        {
            std::lock_guard lock(mutex);
            open = true;
            opened.notify_all();
        }
        void Wait()
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
        }
    };
    void TearDown() override { gate.Open(); }

    LogLines log;  // outlive the engine, whose log thread uses them
    Gate gate;
    std::unique_ptr<Engine> engine;
};

// 50 clients each announce the largest legal message and send ten bytes of it: half before
// their Hello, half after a handshake. The server holds what arrived, not what was promised,
// and closes each one at its deadline.
TEST_F(EngineHostile, AnnouncedMessagesCostOnlyTheBytesReceivedAndTimeOut)
{
    StartEngine({.helloTimeout = 1500ms, .messageTimeout = 1500ms});
    const std::size_t idle = ResidentBytes();

    std::vector<std::unique_ptr<RawClient>> clients;
    wire::Bytes announcement = LengthPrefix(wire::kMaxMessageBytes);
    announcement.resize(announcement.size() + 10, 0xAB);
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<RawClient>(engine->Port()));
        if (i % 2) clients.back()->Handshake(0);
        clients.back()->Send(announcement);
    }
    ASSERT_EQ(engine->ClientCount(), 50u);
    std::this_thread::sleep_for(300ms);  // every announcement read by the server
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's quarantine and shadow memory make the resident set say nothing
    // of what the server holds; the deadlines and their log lines are still checked below.
    static_cast<void>(idle);
    std::cout << "[ NOTE     ] the resident-memory bound runs in the normal and thread-sanitizer builds\n";
#else
    const std::size_t held = ResidentBytes();
    EXPECT_LT(held, idle + 4 * 1024 * 1024)
        << "idle " << idle / 1024 << " KiB, with the clients " << held / 1024 << " KiB";
#endif

    EXPECT_TRUE(engine->WaitForClients(0, 5s, false)) << engine->ClientCount() << " clients still open";
    EXPECT_EQ(log.WaitFor("no Hello within 1500 ms of connecting", 25), 25u);
    EXPECT_EQ(log.WaitFor("a message begun 1500 ms ago has not arrived whole", 25), 25u);
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1s));
}

// A Hello that never completes, whatever part of it was sent, ends at the hello deadline;
// a client that says hello properly beside them is served.
TEST_F(EngineHostile, HalfHellosAreClosedAtTheHelloDeadline)
{
    StartEngine({.helloTimeout = 400ms});
    const wire::Bytes hello = wire::MakeHello(wire::kProtocolVersion, "slow");
    const std::vector<wire::Bytes> parts = {
        {},                                                // connects and sends nothing
        {hello.begin(), hello.begin() + 2},                // half the length prefix
        {hello.begin(), hello.begin() + hello.size() / 2}  // the length and half the body
    };
    std::vector<std::unique_ptr<RawClient>> halves;
    for (const auto& part : parts) {
        halves.push_back(std::make_unique<RawClient>(engine->Port()));
        if (!part.empty()) halves.back()->Send(part);
    }
    RawClient good(engine->Port());
    good.Handshake(kSegmentsBit);

    for (std::size_t i = 0; i < halves.size(); ++i) EXPECT_TRUE(halves[i]->WaitClosed(3s)) << "case " << i;
    EXPECT_EQ(log.WaitFor("no Hello within 400 ms of connecting", parts.size()), parts.size());
    EXPECT_TRUE(engine->WaitForClients(1, 1s));
    engine->Step();
    EXPECT_TRUE(good.Expect(wire::Message::Frame)) << "the good client is still served";
}

TEST_F(EngineHostile, OneClientBeyondTheCapIsRefusedWithTheReason)
{
    StartEngine({.maxClients = 2});
    RawClient first(engine->Port()), second(engine->Port());
    first.Handshake(0);
    second.Handshake(0);

    RawClient third(engine->Port());
    third.Send(wire::MakeHello(wire::kProtocolVersion, "third"));
    auto goodbye = third.Expect(wire::Message::Goodbye);
    ASSERT_TRUE(goodbye && goodbye->envelope);
    EXPECT_EQ(goodbye->envelope->message_as_Goodbye()->reason()->str(),
              "the server is full: it serves at most 2 clients at once");
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(log.WaitFor("refused: the server is full", 1), 1u);

    first.Send(wire::MakeHello(wire::kProtocolVersion, "again"));  // a second Hello: closed
    ASSERT_TRUE(first.WaitClosed());
    ASSERT_TRUE(engine->WaitForClients(1, 2s));
    RawClient fourth(engine->Port());
    fourth.Handshake(0);  // a freed place is taken
    EXPECT_TRUE(engine->WaitForClients(2, 2s));
}

// Connections that never say Hello, made again each time the Hello deadline closes them,
// would hold every place of a full server: a client that says Hello takes the place of the
// oldest one silent for a while, and the clients already served stay.
TEST_F(EngineHostile, ASilentConnectionGivesItsPlaceAtAFullServerToAClientThatSaysHello)
{
    StartEngine({.maxClients = 3});
    RawClient served(engine->Port());
    served.Handshake(kSegmentsBit);
    RawClient silentOld(engine->Port());
    std::this_thread::sleep_for(50ms);
    RawClient silentNew(engine->Port());
    ASSERT_TRUE(engine->WaitForClients(3, 2s, false));
    std::this_thread::sleep_for(400ms);  // both silent past the grace

    RawClient newcomer(engine->Port());
    newcomer.Handshake(kSegmentsBit);  // welcomed, not refused
    EXPECT_TRUE(silentOld.WaitClosed(2s)) << "the oldest silent connection kept its place";
    EXPECT_EQ(log.WaitFor("sent no Hello within 250 ms: its place went to a new connection", 1), 1u);
    EXPECT_TRUE(engine->WaitForClients(2, 2s)) << "the served client and the newcomer are both welcomed";
    engine->Step();
    EXPECT_TRUE(served.Expect(wire::Message::Frame)) << "the client served before is still served";
    EXPECT_TRUE(newcomer.Expect(wire::Message::Frame));

    // The other silent one gives its place to a connection that says nothing yet: within
    // the grace, that one keeps it, and the next client is refused as before.
    RawClient fresh(engine->Port());
    EXPECT_TRUE(silentNew.WaitClosed(2s));
    RawClient late(engine->Port());
    late.Send(wire::MakeHello(wire::kProtocolVersion, "late"));
    EXPECT_TRUE(late.Expect(wire::Message::Goodbye));
    EXPECT_TRUE(late.WaitClosed());
}

TEST_F(EngineHostile, ANameWithControlCharactersIsLoggedEscapedOnOneLine)
{
    StartEngine({});
    const std::string name = "Mallory\n\x1b[2Jlumbrel-server: client 99 (\"x\") welcomed\r\x07\\\"\xc3\xa9";
    RawClient client(engine->Port());
    client.Send(wire::MakeHello(wire::kProtocolVersion, name));
    ASSERT_TRUE(client.Expect(wire::Message::Welcome));

    ASSERT_EQ(log.WaitFor("welcomed", 1), 1u) << "one welcome line, not a forged second one";
    for (const auto& line : log.Lines()) {
        for (const unsigned char c : line)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << int(c) << " in: " << line;
        if (line.find("welcomed") != std::string::npos) {
            EXPECT_NE(
                line.find(
                    "\"Mallory\\x0a\\x1b[2Jlumbrel-server: client 99 (\\\"x\\\") welcomed\\x0d\\x07\\\\\\\"\\xc3\\xa9\""),
                std::string::npos)
                << line;
        }
    }
}

// While the log output is blocked, lines beyond the queue's capacity are dropped and the
// network goes on: clients connect, are welcomed and get their frames.
TEST_F(EngineHostile, ABlockedLogOutputHoldsUpNothing)
{
    StartEngine({.log =
                     [this, sink = log.Sink()](const std::string& line) {
                         gate.Wait();
                         sink(line);
                     },
                 .logCapacity = 4});

    RawClient streaming(engine->Port());
    streaming.Handshake(kSegmentsBit);
    for (int i = 0; i < 20; ++i) {
        RawClient passing(engine->Port());
        passing.Handshake(0);
    }
    for (int i = 0; i < 10; ++i) {
        engine->Step();
        ASSERT_TRUE(streaming.Expect(wire::Message::Frame, 2s)) << "frame " << i;
    }
    gate.Open();
    EXPECT_EQ(log.WaitFor("log line(s) dropped: the log output did not keep up", 1), 1u);
    const auto lines = log.Lines();
    EXPECT_LE(lines.size(), 6u) << "the queue holds 4 lines while blocked";
}

}  // namespace
}  // namespace lumbrel::server
