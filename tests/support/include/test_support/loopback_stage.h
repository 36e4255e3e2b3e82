// The in-process stage most tests stream from: a server engine on a loopback port of the
// system's choosing, started with the subjects given, usually Alpha (root Hip, its child
// Spine; markers LFHD and RFHD). test_support/device_settings.h points the device at it.
//
//   server = test_support::StartLoopbackServer({test_support::Alpha()}, {.frameRate = 25, .stepped = true});
//
// The caller's options decide the rest (rate, stepped, timecode); the address is always
// 127.0.0.1. Link lumbrel_engine.
#pragma once

#include "lumbrel_server/engine.h"

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

inline lumbrel::server::SubjectShape Alpha() { return {"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"LFHD", "RFHD"}}; }

// On an ephemeral port: Engine::Port() says which.
inline std::unique_ptr<lumbrel::server::Engine> StartLoopbackServer(std::vector<lumbrel::server::SubjectShape> subjects,
                                                                    lumbrel::server::EngineOptions options = {})
{
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    auto engine = std::make_unique<lumbrel::server::Engine>(std::move(options));
    engine->SetSubjects(std::move(subjects));
    engine->Start();
    return engine;
}

// What operation() returns, called while a helper thread steps the stepped server every
// 10 ms: a device's Start or Reset waits for frames that nobody else would step.
template <class Operation>
auto WhileServerTicks(lumbrel::server::Engine& engine, Operation operation)
{
    std::jthread stepper([&engine](std::stop_token stop) {
        while (!stop.stop_requested()) {
            engine.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    return operation();  // the stepper is stopped and joined on the way out
}

}  // namespace test_support
