// Animation nodes: values shared between threads and keyed curves.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace ORSDK2019;

namespace {

FBTime Ms(int milliseconds) { return FBTime(milliseconds * FBTime::kTicksPerMillisecond); }

TEST(AnimationNode, ReadsNeverSeeHalfOfAWriteFromAnotherThread)
{
    FBAnimationNode node(0, "Alpha:Head", "Lcl Translation");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 50000; ++i) {
            const double v = i;
            const double values[3] = {v, v, v};
            node.WriteData(values);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    while (!done.load() || reads == 0) {
        double values[3];
        node.ReadData(values);
        if (values[0] != values[1] || values[1] != values[2]) ++torn;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    double last[3];
    ASSERT_TRUE(node.ReadData(last));
    EXPECT_EQ(last[0], 49999.0);
    EXPECT_FALSE(node.WriteData(nullptr));
    EXPECT_FALSE(node.ReadData(nullptr));
}

TEST(AnimationNode, KeysStaySortedAndAKeyAtAnExistingTimeReplacesIt)
{
    FBAnimationNode node(3, "Alpha:Hips_Rotation", "Lcl Rotation");
    struct Step {
        int ms;
        double value;
        FBInterpolation interpolation;
    };
    const Step steps[] = {{20, 2, kFBInterpolationCubic}, {10, 1, kFBInterpolationCubic},
                          {30, 3, kFBInterpolationCubic}, {20, 22, kFBInterpolationLinear},
                          {0, 0, kFBInterpolationConstant}, {30, 33, kFBInterpolationCubic}};
    for (const Step& step : steps) {
        const double values[3] = {step.value, -step.value, step.value * 2};
        ASSERT_TRUE(node.KeyAdd(Ms(step.ms), values, step.interpolation, kFBTangentModeAuto));
    }
    EXPECT_FALSE(node.KeyAdd(Ms(40), nullptr));

    const auto keys = orhost::HostSide::GetKeys(node);
    ASSERT_EQ(keys.size(), 4u);
    const int times[] = {0, 10, 20, 30};
    const double values[] = {0, 1, 22, 33};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(keys[i].mTime, Ms(times[i])) << i;
        EXPECT_EQ(keys[i].mValue[0], values[i]) << i;
        EXPECT_EQ(keys[i].mValue[1], -values[i]) << i;
        EXPECT_EQ(keys[i].mValue[2], values[i] * 2) << i;
    }
    EXPECT_EQ(keys[2].mInterpolation, kFBInterpolationLinear);
    node.ClearKeys();
    EXPECT_EQ(node.GetKeyCount(), 0);
}

TEST(AnimationNode, KeyingAndEvaluationOnTwoThreadsKeepEveryKey)
{
    FBAnimationNode node(0, "n", "Lcl Translation");
    std::thread evaluation([&] {
        for (int i = 0; i < 5000; ++i) {
            const double values[3] = {1.0 * i, 0, 0};
            node.WriteData(values);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        double values[3];
        node.ReadData(values);
        node.KeyAdd(Ms(i), values);
    }
    evaluation.join();
    EXPECT_EQ(node.GetKeyCount(), 5000);
}

// The scene's save reads a curve while it is recorded into: every read is an in-order run
// of whole keys from the start, through the block's growth and keys inserted out of order.
TEST(AnimationNode, CurveReadWhileRecordedIsAlwaysWholeAndInOrder)
{
    FBAnimationNode curve(0, "c", "Lcl Translation");
    constexpr int kKeys = 20000;
    std::atomic<bool> done{false};
    std::thread recording([&] {
        for (int i = 1; i <= kKeys; ++i) {
            const double values[3] = {1.0 * i, 2.0 * i, 3.0 * i};
            curve.KeyAdd(Ms(2 * i), values);
            if (i % 1000 == 0) {  // a late key between two earlier ones, and a replaced one
                const double late[3] = {i - 0.5, 2.0 * i - 1, 3.0 * i - 1.5};
                curve.KeyAdd(Ms(2 * i - 1), late);
                curve.KeyAdd(Ms(2 * i), values);
            }
        }
        done = true;
    });
    int bad = 0;
    std::size_t longest = 0;
    while (!done.load()) {
        const std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(curve);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const FBAnimationKey& key = keys[k];
            const double halves = double(key.mTime.Get()) / double(FBTime::kTicksPerMillisecond);
            if (key.mValue[0] * 2 != halves || key.mValue[1] != 2 * key.mValue[0] || key.mValue[2] != 3 * key.mValue[0] ||
                (k > 0 && !(keys[k - 1].mTime < key.mTime)))
                ++bad;
        }
        longest = std::max(longest, keys.size());
    }
    recording.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(curve.GetKeyCount(), kKeys + kKeys / 1000);
    EXPECT_LE(longest, std::size_t(kKeys + kKeys / 1000));
}

TEST(AnimationNode, RecordTargetAndBufferType)
{
    FBAnimationNode node(0, "n", "Lcl Translation"), curve(0, "n", "Lcl Translation");
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr);
    orhost::HostSide::SetAnimationToRecord(node, &curve);
    EXPECT_EQ(node.GetAnimationToRecord(), &curve);
    orhost::HostSide::SetAnimationToRecord(node, &node);
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr) << "recording into itself is the null target";
    EXPECT_TRUE(node.GetBufferType());
    node.SetBufferType(false);
    EXPECT_FALSE(node.GetBufferType());
    EXPECT_EQ(node.GetUserId(), 0);
    EXPECT_EQ(node.GetDataType(), "Lcl Translation");
}

}  // namespace
