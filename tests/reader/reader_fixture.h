// A reader connected to an in-process stepped server on loopback, with the host's clock
// virtual. Frames reach the reader only when a test calls Deliver (or engine->Step).
//
//   TEST_F(ReaderWithServer, Something) {
//       engine->SetSubjects({{"Alpha", {{"Hip", -1}}, {"Head"}}});
//       ConnectReader();
//       ASSERT_TRUE(reader->RefreshSceneDescription(false));
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "lumbrel_server/engine.h"
#include "reader/data_reader.h"

class ReaderWithServer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static constexpr std::uint8_t kAllKinds = lumbrel::server::kSegmentsBit | lumbrel::server::kMarkersBit |
                                              lumbrel::server::kUnlabeledBit;

    // Points the reader at the server, connects and waits until the server streams `kinds`
    // (the data kinds the reader wants).
    void ConnectReader(std::uint8_t kinds = kAllKinds);
    // Waits until the server streams exactly `kinds` (DataKind bits) to the one client.
    void WaitForKinds(std::uint8_t kinds);
    // One server frame, made current in the reader's client.
    void Deliver();

    std::unique_ptr<lumbrel::server::Engine> engine;
    std::unique_ptr<TrelmDataReader> reader;
};

// Holds the reader's data lock on another thread, as the device's evaluation would, from
// construction until Release (or destruction). Held() says whether the thread took it.
//   DataLockHolder holder(*reader);
//   ASSERT_TRUE(holder.Held());
class DataLockHolder {
public:
    explicit DataLockHolder(TrelmDataReader& reader);
    ~DataLockHolder();
    bool Held() const { return mHeld; }
    void Release();

private:
    std::promise<void> mRelease;
    std::thread mThread;
    bool mHeld = false;
};

// Milliseconds of wall time since `startMs` (os::MonotonicMs).
std::int64_t ElapsedMs(std::int64_t startMs);
