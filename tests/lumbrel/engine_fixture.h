// A stepped server engine on a loopback port and a client connected to it with every data
// kind enabled, for tests of what the client makes of a correct stream.
#pragma once

#include "TrelmLumbrelSDK/Client.h"
#include "lumbrel_server/engine.h"
#include "test_support/loopback_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace CPP = TrelmLumbrelSDK::CPP;

// Alpha: Hip (root) > Spine > Head, markers LFHD RFHD; Beta: Root, marker Top.
inline std::vector<lumbrel::server::SubjectShape> TwoSubjects()
{
    return {{"Alpha", {{"Hip", -1}, {"Spine", 0}, {"Head", 1}}, {"LFHD", "RFHD"}}, {"Beta", {{"Root", -1}}, {"Top"}}};
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = test_support::StartLoopbackServer(TwoSubjects(), {.stepped = true});
        address = "127.0.0.1:" + std::to_string(engine->Port());
        client.EnableSegmentData();
        client.EnableMarkerData();
        client.EnableUnlabeledMarkerData();
        ASSERT_EQ(client.Connect(address.c_str()).Result, CPP::Result::Success)
            << client.GetLastError().Message.c_str();
        ASSERT_TRUE(engine->WaitForClients(1, std::chrono::seconds(2)));
        WaitForKinds(7);
    }

    // Until the engine has taken the client's StreamOptions.
    void WaitForKinds(std::uint8_t kinds)
    {
        for (int i = 0; i < 200; ++i) {
            const auto clients = engine->Clients();
            if (!clients.empty() && clients.back().kinds == kinds) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the server never received data kinds " << int(kinds);
    }

    // Makes one frame and makes it current.
    void StepAndGet()
    {
        engine->Step();
        for (int i = 0; i < 100; ++i)
            if (client.GetFrame().Result == CPP::Result::Success) return;
        FAIL() << "no frame arrived: " << client.GetFrame().Result << " " << client.GetLastError().Message.c_str();
    }

    std::unique_ptr<lumbrel::server::Engine> engine;
    std::string address;
    CPP::Client client;
};
