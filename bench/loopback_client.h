// Connects a stream client to a benchmark's in-process engine on 127.0.0.1 and waits until
// the engine serves it, then `settle` longer, so that the data kinds the client enabled
// before (its StreamOptions) reach the engine before anything is timed. False when the
// connect fails.
//
//   client.EnableSegmentData();
//   if (!bench::ConnectToEngine(client, engine, std::chrono::milliseconds(100))) ...
#pragma once

#include "TrelmLumbrelSDK/Client.h"
#include "lumbrel_server/engine.h"

#include <chrono>
#include <string>
#include <thread>

namespace bench {

inline bool ConnectToEngine(TrelmLumbrelSDK::CPP::Client& client, lumbrel::server::Engine& engine,
                            std::chrono::milliseconds settle)
{
    const std::string address = "127.0.0.1:" + std::to_string(engine.Port());
    if (client.Connect(address.c_str()).Result != TrelmLumbrelSDK::CPP::Result::Success) return false;
    engine.WaitForClients(1, std::chrono::seconds(2));
    std::this_thread::sleep_for(settle);
    return true;
}

}  // namespace bench
