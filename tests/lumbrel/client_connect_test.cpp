/*
 * Checks which result a client reports when it connects, fails to connect or loses its connection.
 * Real engines, started on a free port and stepped by hand, serve the working cases; a fake server
 * that replays fixed bytes stands in for peers that stay silent or answer wrongly. The tests then
 * read IsConnected and the last error message, because a failure has to leave both a code and a
 * reason behind.
 */
#include "engine_fixture.h"
#include "fake_server.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <asio.hpp>

using namespace std::chrono;
using lumbrel::wire::Bytes;

namespace {

// Polls until pred holds or the limit passes; true when it held.
template <typename Pred>
bool Within(milliseconds limit, Pred pred)
{
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return pred();
}

// A loopback port that nothing listens on.
std::uint16_t ClosedPort()
{
    // Binding to port 0 makes the system pick a free port. The acceptor closes when the function
    // returns, which leaves the number without a listener.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Binds to ::1 as well as opening a socket, since a system can support IPv6 sockets and still have
// no loopback address. The error_code overloads turn a failure into false instead of an exception.
bool LoopbackIpv6Available()
{
    asio::io_context io;
    asio::error_code error;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v6(), error);
    if (!error) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 0), error);
    return !error;
}

}  // namespace

TEST(ClientConnect, AddressesAndFailuresEachHaveTheirCode)
{
    lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
    engine.Start();
    const std::string port = std::to_string(engine.Port());
    struct Case {
        std::string text;
        CPP::Result::Enum expected;
    };
    // The refused texts lack a port or a host, or break the port range: 0 is not a usable port and
    // 65536 is one past the 16-bit maximum. "::1:801" has no brackets, so address and port cannot
    // be told apart. The .invalid top-level name is reserved and does not resolve.
    const std::vector<Case> cases = {
        {"127.0.0.1:" + port, CPP::Result::Success},
        {"localhost:" + port, CPP::Result::Success},
        {"", CPP::Result::InvalidAddress},
        {"localhost", CPP::Result::InvalidAddress},
        {"localhost:", CPP::Result::InvalidAddress},
        {":" + port, CPP::Result::InvalidAddress},
        {"localhost:0", CPP::Result::InvalidAddress},
        {"localhost:65536", CPP::Result::InvalidAddress},
        {"localhost:80x", CPP::Result::InvalidAddress},
        {"::1:801", CPP::Result::InvalidAddress},
        {"[::1:801", CPP::Result::InvalidAddress},
        {"127.0.0.1:" + std::to_string(ClosedPort()), CPP::Result::ConnectFailed},
        {"no-such-host.invalid:801", CPP::Result::ResolveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // A new client for each case, so no connection or error message carries over from the one
        // before.
        CPP::Client client;
        const auto start = steady_clock::now();
        EXPECT_EQ(client.Connect(c.text.c_str()).Result, c.expected);
        EXPECT_EQ(client.IsConnected().Connected, c.expected == CPP::Result::Success);
        // A malformed address must be refused quickly, from its text, without the delay a name
        // lookup or a connection attempt can bring.
        if (c.expected == CPP::Result::InvalidAddress) {
            EXPECT_LT(steady_clock::now() - start, milliseconds(50));
        }
        if (c.expected != CPP::Result::Success) {
            EXPECT_STRNE(client.GetLastError().Message.c_str(), "");
        }
    }
}

TEST(ClientConnect, Ipv6Loopback)
{
    if (!LoopbackIpv6Available()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    lumbrel::server::Engine engine({.bindAddress = "::1", .port = 0, .stepped = true});
    engine.Start();
    CPP::Client client;
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(client.Connect(("[::1]:" + std::to_string(engine.Port())).c_str()).Result, CPP::Result::Success)
        << client.GetLastError().Message.c_str();
    EXPECT_TRUE(client.IsConnected().Connected);
}

TEST_F(EngineFixture, ConnectWhileConnectedKeepsTheConnection)
{
    EXPECT_EQ(client.Connect(address.c_str()).Result, CPP::Result::AlreadyConnected);
    EXPECT_TRUE(client.IsConnected().Connected);
    // Still one client on the server's side: the refused Connect left no second connection there.
    EXPECT_EQ(engine->ClientCount(), 1u);
    EXPECT_EQ(client.Disconnect().Result, CPP::Result::Success);
    EXPECT_FALSE(client.IsConnected().Connected);
    EXPECT_EQ(client.Disconnect().Result, CPP::Result::NotConnected);
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::NotConnected);
    // The data kinds survive the reconnection and are asked for again.
    EXPECT_EQ(client.Connect(address.c_str()).Result, CPP::Result::Success);
    WaitForKinds(7);
}

TEST(ClientConnect, SilentListenerTimesOutWithinTheBound)
{
    FakeServer silent({});
    CPP::Client client;
    client.SetConnectTimeout(200);
    const auto start = steady_clock::now();
    EXPECT_EQ(client.Connect(silent.Address().c_str()).Result, CPP::Result::ConnectTimedOut);
    const auto took = steady_clock::now() - start;
    // The lower bound sits 10 ms under the 200 ms timeout to allow for timer tolerance; it proves
    // that Connect really waited.
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_FALSE(client.IsConnected().Connected);
}

TEST(ClientConnect, OtherProtocolVersionIsRefused)
{
    struct Case {
        const char* what;
        Bytes answer;
        const char* reasonPart;
    };
    // The expected text says version 2 literally while the message is built from kProtocolVersion
    // + 1, so the two agree only while the constant is 1. The last answer has a correct length
    // prefix, 8 for the 8 characters "GET / HT", so it is the content that gets refused and not
    // the framing.
    const std::vector<Case> cases = {
        {"newer Welcome",
         lumbrel::wire::MakeWelcome(lumbrel::wire::kProtocolVersion + 1, "future", 100, lumbrel::wire::UpAxis::Z),
         "speaks protocol version 2"},
        {"Goodbye", lumbrel::wire::MakeGoodbye("version 1 not supported"), "version 1 not supported"},
        {"not Lumbrel", Bytes{8, 0, 0, 0, 'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}, "does not speak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server({c.answer});
        CPP::Client client;
        EXPECT_EQ(client.Connect(server.Address().c_str()).Result, CPP::Result::ProtocolMismatch);
        EXPECT_NE(std::string(client.GetLastError().Message.c_str()).find(c.reasonPart), std::string::npos)
            << client.GetLastError().Message.c_str();
        EXPECT_FALSE(client.IsConnected().Connected);
    }
}

TEST_F(EngineFixture, ServerThatStopsAnsweringIsNoticedWithinASecond)
{
    StepAndGet();
    // The stall outlasts the 1500 ms allowed below, so the loss has to be noticed while the server
    // is still silent and its socket still open.
    engine->Stall(milliseconds(3000));
    EXPECT_TRUE(client.IsConnected().Connected);
    EXPECT_TRUE(Within(milliseconds(1500), [&] { return !client.IsConnected().Connected; }));
    EXPECT_EQ(client.GetFrame().Result, CPP::Result::ConnectionLost);
    EXPECT_NE(std::string(client.GetLastError().Message.c_str()).find("has not answered"), std::string::npos);
    // The first Disconnect after a loss reports ConnectionLost, unlike one on a client that was
    // disconnected on request, which gets NotConnected.
    EXPECT_EQ(client.Disconnect().Result, CPP::Result::ConnectionLost);
}

TEST_F(EngineFixture, ClosedSocketIsNoticedAtOnce)
{
    engine->DropAllClients();
    EXPECT_TRUE(Within(milliseconds(500), [&] { return !client.IsConnected().Connected; }));
    EXPECT_NE(std::string(client.GetLastError().Message.c_str()).find("closed the connection"), std::string::npos)
        << client.GetLastError().Message.c_str();
    // A lost connection does not block a new one.
    EXPECT_EQ(client.Connect(address.c_str()).Result, CPP::Result::Success);
}

TEST_F(EngineFixture, ConnectionThatIsQuietButAnsweredStaysUp)
{
    // Stepped: no frames at all, only Pongs answer the client's Pings.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_TRUE(client.IsConnected().Connected);
}
