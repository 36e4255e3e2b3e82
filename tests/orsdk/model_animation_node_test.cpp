// Animation nodes: values shared between threads and keyed curves.
#include "fbsdk/fbsdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

    const auto keys = node.GetKeys();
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

TEST(AnimationNode, RecordTargetAndBufferType)
{
    FBAnimationNode node(0, "n", "Lcl Translation"), curve(0, "n", "Lcl Translation");
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr);
    node.SetAnimationToRecord(&curve);
    EXPECT_EQ(node.GetAnimationToRecord(), &curve);
    node.SetAnimationToRecord(&node);
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr) << "recording into itself is the null target";
    EXPECT_TRUE(node.GetBufferType());
    node.SetBufferType(false);
    EXPECT_FALSE(node.GetBufferType());
    EXPECT_EQ(node.GetUserId(), 0);
    EXPECT_EQ(node.GetDataType(), "Lcl Translation");
}

}  // namespace
