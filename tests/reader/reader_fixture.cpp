/*
 * Starts a stepped server and a reader for each test and takes them down again. The port goes from
 * the running engine to the reader, so SetUp must come before ConnectReader. DataLockHolder works
 * with two promises: one reports whether its thread got the lock, the other tells that thread to
 * let go.
 */
#include "reader_fixture.h"

#include "orhost/host_clock.h"
#include "os/os_services.h"

using lumbrel::server::Engine;

void ReaderWithServer::SetUp()
{
    orhost::HostClock::UseVirtual(ORSDK2019::FBTime(0));
    // A low rate makes the client wait long enough for a stepped frame even under sanitizers.
    engine = std::make_unique<Engine>(
        lumbrel::server::EngineOptions{.bindAddress = "127.0.0.1", .port = 0, .frameRate = 20, .stepped = true});
    engine->Start();
    reader = std::make_unique<TrelmDataReader>();
}

void ReaderWithServer::TearDown()
{
    // The reader goes first, while the server it may be connected to still runs.
    reader.reset();
    engine.reset();
    orhost::HostClock::UseReal();
}

void ReaderWithServer::ConnectReader(std::uint8_t kinds)
{
    reader->SetHostAddress("127.0.0.1");
    reader->SetHostPort(std::to_string(engine->Port()));
    ASSERT_TRUE(reader->Connect(5));
    ASSERT_TRUE(engine->WaitForClients(1, std::chrono::seconds(5)));
    WaitForKinds(kinds);
}

void ReaderWithServer::WaitForKinds(std::uint8_t kinds)
{
    const std::int64_t start = os::MonotonicMs();
    while (ElapsedMs(start) < 5000) {
        const auto clients = engine->Clients();
        if (clients.size() == 1 && clients[0].kinds == kinds) return;
        os::SleepMs(2);
    }
    FAIL() << "the server never streamed data kinds " << int(kinds);
}

void ReaderWithServer::Deliver()
{
    engine->Step();
    ASSERT_TRUE(reader->PullFrame()) << "no frame reached the client";
}

std::int64_t ElapsedMs(std::int64_t startMs) { return os::MonotonicMs() - startMs; }

DataLockHolder::DataLockHolder(TrelmDataReader& reader)
{
    std::promise<bool> taken;
    std::future<bool> tookIt = taken.get_future();
    mThread = std::thread([&reader, taken = std::move(taken), released = mRelease.get_future()]() mutable {
        auto lock = reader.LockData(500);
        taken.set_value(lock.Owns());
        released.wait();
    });
    // Blocks until the thread has tried the lock, so Held is settled once the constructor returns.
    mHeld = tookIt.get();
}

DataLockHolder::~DataLockHolder() { Release(); }

void DataLockHolder::Release()
{
    // After one Release the thread is no longer joinable, so the destructor's call does nothing; a
    // second set_value would throw.
    if (!mThread.joinable()) return;
    mRelease.set_value();
    mThread.join();
}
