// Animation nodes: values shared between threads and keyed curves.
#include "fbsdk/fbsdk.h"
#include "orhost/host_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace ORSDK2019;

namespace {

FBTime Ms(int milliseconds) { return FBTime(milliseconds * FBTime::kTicksPerMillisecond); }

// Nodes are made by the host (new) and destroyed with FBDelete.
struct NodeDelete {
    void operator()(FBAnimationNode* node) const { node->FBDelete(); }
};
using OwnedNode = std::unique_ptr<FBAnimationNode, NodeDelete>;

OwnedNode NewNode(int userId, const char* name, const char* dataType)
{
    return OwnedNode(new FBAnimationNode(userId, name, dataType));
}

// The writer stores three equal numbers each time, so a read that mixes two writes shows up as
// unequal components.
TEST(AnimationNode, ReadsNeverSeeHalfOfAWriteFromAnotherThread)
{
    const OwnedNode ownedNode = NewNode(0, "Alpha:Head", "Lcl Translation");
    FBAnimationNode& node = *ownedNode;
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
    // The second condition forces at least one read even if the writer finishes before this thread
    // gets here.
    while (!done.load() || reads == 0) {
        double values[3];
        node.ReadData(values);
        if (values[0] != values[1] || values[1] != values[2]) ++torn;
        ++reads;
    }
    // Only after the join is the last write, i = 49999, sure to be the value left in the node.
    writer.join();
    EXPECT_EQ(torn, 0);
    double last[3];
    ASSERT_TRUE(node.ReadData(last));
    EXPECT_EQ(last[0], 49999.0);
    // A null pointer is refused with false in both directions.
    EXPECT_FALSE(node.WriteData(nullptr));
    EXPECT_FALSE(node.ReadData(nullptr));
}

TEST(AnimationNode, KeysStaySortedAndAKeyAtAnExistingTimeReplacesIt)
{
    const OwnedNode ownedNode = NewNode(3, "Alpha:Hips_Rotation", "Lcl Rotation");
    FBAnimationNode& node = *ownedNode;
    struct Step {
        int ms;
        double value;
        FBInterpolation interpolation;
    };
    // Times arrive out of order and 20 and 30 come twice. Six calls must leave four keys, at 0,
    // 10, 20 and 30 ms, with the later values 22 and 33 at the repeated times.
    const Step steps[] = {{20, 2, kFBInterpolationCubic},   {10, 1, kFBInterpolationCubic},
                          {30, 3, kFBInterpolationCubic},   {20, 22, kFBInterpolationLinear},
                          {0, 0, kFBInterpolationConstant}, {30, 33, kFBInterpolationCubic}};
    for (const Step& step : steps) {
        // The components differ from one another, so a swapped or partly replaced value is
        // noticed.
        const double values[3] = {step.value, -step.value, step.value * 2};
        ASSERT_TRUE(node.KeyAdd(Ms(step.ms), values, step.interpolation, kFBTangentModeAuto));
    }
    // The refused call must not leave a key at 40 ms either; the count of four below would show
    // it.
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
    // The key at 20 ms was first cubic, so a replacement has to take over the interpolation along
    // with the value.
    EXPECT_EQ(keys[2].mInterpolation, kFBInterpolationLinear);
    node.ClearKeys();
    EXPECT_EQ(node.GetKeyCount(), 0);
}

// WriteData and KeyAdd hit the same node at once. The keyed values depend on timing, so only the
// count is checked: 5000 distinct times must give 5000 keys.
TEST(AnimationNode, KeyingAndEvaluationOnTwoThreadsKeepEveryKey)
{
    const OwnedNode ownedNode = NewNode(0, "n", "Lcl Translation");
    FBAnimationNode& node = *ownedNode;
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
    const OwnedNode ownedCurve = NewNode(0, "c", "Lcl Translation");
    FBAnimationNode& curve = *ownedCurve;
    constexpr int kKeys = 20000;
    std::atomic<bool> done{false};
    // Values are tied to time so that a reader can judge a key by itself: the key at 2i ms holds
    // i, 2i and 3i, making its first component half its milliseconds.
    std::thread recording([&] {
        for (int i = 1; i <= kKeys; ++i) {
            const double values[3] = {1.0 * i, 2.0 * i, 3.0 * i};
            curve.KeyAdd(Ms(2 * i), values);
            if (i % 1000 == 0) {  // a late key between two earlier ones, and a replaced one
                // Follows the same rule at an odd millisecond. For i = 1000 the key at 1999 ms
                // holds 999.5, 1999 and 2998.5, and lands between those at 1998 and 2000.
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
            // The key's time in milliseconds, which is twice the first component in a whole key.
            // The halves and small whole numbers used here are exact in a double, so comparing
            // with != is sound.
            const double halves = double(key.mTime.Get()) / double(FBTime::kTicksPerMillisecond);
            // Counts a key whose components disagree with its time or with one another, and one
            // not strictly later than its neighbour; equal times fail as well.
            if (key.mValue[0] * 2 != halves || key.mValue[1] != 2 * key.mValue[0] ||
                key.mValue[2] != 3 * key.mValue[0] || (k > 0 && !(keys[k - 1].mTime < key.mTime)))
                ++bad;
        }
        longest = std::max(longest, keys.size());
    }
    recording.join();
    EXPECT_EQ(bad, 0);
    // The late keys add one per thousand and the replaced ones none: 20000 + 20 = 20020. No read
    // during recording may have been longer than that.
    EXPECT_EQ(curve.GetKeyCount(), kKeys + kKeys / 1000);
    EXPECT_LE(longest, std::size_t(kKeys + kKeys / 1000));
}

// The block prepared ahead holds a copy of the keys so far: a key replaced or put in
// between after the copy, a clear, or a reserve past its size must never bring back stale
// keys when KeyAdd moves into it. Each case keys whole milliseconds against a model of the
// curve, making room ahead where the script says.
TEST(AnimationNode, KeysKeptWhenTheCurveMovesIntoTheBlockMadeAhead)
{
    enum class Op { Key, Ahead, Clear, Reserve };
    // The defaults let Ahead and Clear be written without arguments. For Reserve, ms is a number
    // of keys, not a time.
    struct Step {
        Op op;
        int ms = 0;  // Key: the time; Reserve: the key count
        double value = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Makes one key for each millisecond from the first bound up to, but not including, the
    // second. The offset is added to the value only; the times stay whole milliseconds.
    const auto keys = [](int from, int to, double offset = 0) {
        std::vector<Step> run;
        for (int ms = from; ms < to; ++ms) run.push_back({Op::Key, ms, ms + offset});
        return run;
    };
    const auto join = [](std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Each script changes the curve between making room and the keys that may cause the move. In
    // the replaced case the copy holds 3 at 3 ms and 0 at 0 ms, so finding those again instead of
    // -3 and -100 means the stale copy won. In the reserve case the keys run on to 45, past the 40
    // reserved.
    const Case cases[] = {
        {"appended past two blocks made ahead",
         join({{{Op::Ahead}}, keys(0, 10), {{Op::Ahead}}, keys(10, 40), {{Op::Ahead}}, keys(40, 70)})},
        {"a copied key replaced, then the move",
         join({keys(0, 10), {{Op::Ahead}, {Op::Key, 3, -3}, {Op::Key, 0, -100}}, keys(10, 20)})},
        {"a late key put in among the copied ones",
         join({keys(0, 20, 0.5), {{Op::Ahead}, {Op::Key, 1, 1}}, keys(20, 40, 0.5)})},
        {"cleared after the copy", join({keys(0, 12), {{Op::Ahead}, {Op::Clear}}, keys(100, 140)})},
        {"a reserve outgrows the block ahead",
         join({keys(0, 9), {{Op::Ahead}, {Op::Reserve, 40}}, keys(9, 45), {{Op::Ahead}}, keys(45, 100)})},
        {"room made again before the move", join({keys(0, 9),
                                                  {{Op::Ahead}},
                                                  keys(9, 14),
                                                  {{Op::Ahead}},
                                                  keys(14, 17),
                                                  {{Op::Ahead}, {Op::Key, 2, 22}},
                                                  keys(17, 33)})},
    };
    for (const Case& c : cases) {
        const OwnedNode ownedCurve = NewNode(0, "c", "Lcl Translation");
        FBAnimationNode& curve = *ownedCurve;
        // A map sorts by time and overwrites on a repeated time, the same rules the curve has to
        // keep, so the two can be compared position by position.
        std::map<int, double> expected;
        for (const Step& step : c.steps) {
            if (step.op == Op::Key) {
                const double values[3] = {step.value, 2 * step.value, 3 * step.value};
                ASSERT_TRUE(curve.KeyAdd(Ms(step.ms), values)) << c.name;
                expected[step.ms] = step.value;
            } else if (step.op == Op::Ahead) {
                orhost::HostSide::MakeRoomAhead(curve);
            } else if (step.op == Op::Clear) {
                curve.ClearKeys();
                expected.clear();
            } else {
                orhost::HostSide::ReserveKeys(curve, std::size_t(step.ms));
            }
        }
        const std::vector<FBAnimationKey> recorded = orhost::HostSide::GetKeys(curve);
        // Fatal on purpose: the loop below indexes recorded by the model's positions and would run
        // past the end of a shorter curve.
        ASSERT_EQ(recorded.size(), expected.size()) << c.name;
        std::size_t k = 0;
        for (const auto& [ms, value] : expected) {
            EXPECT_EQ(recorded[k].mTime, Ms(ms)) << c.name << " key " << k;
            EXPECT_EQ(recorded[k].mValue[0], value) << c.name << " key " << k;
            EXPECT_EQ(recorded[k].mValue[2], 3 * value) << c.name << " key " << k;
            ++k;
        }
        // Done after the comparison, with the keys still in place, to show that giving up the
        // spare block does not touch the one in use.
        orhost::HostSide::DropRoomAhead(curve);
        EXPECT_EQ(curve.GetKeyCount(), int(expected.size())) << c.name << ": dropping the room keeps the keys";
    }
}

// The host's idle makes room on its own thread while the input thread keys and the save
// reads: every key arrives, in order, whatever the interleaving.
TEST(AnimationNode, RoomMadeAheadOnAnotherThreadWhileKeyingKeepsEveryKey)
{
    const OwnedNode ownedCurve = NewNode(0, "c", "Lcl Translation");
    FBAnimationNode& curve = *ownedCurve;
    constexpr int kKeys = 30000;
    std::atomic<bool> done{false};
    // Runs without pause until keying ends, so that room is made at many different points between
    // and during the KeyAdd calls.
    std::thread idle([&] {
        while (!done.load()) orhost::HostSide::MakeRoomAhead(curve);
    });
    // The result is dropped because this thread is here only to read during the changes; the
    // contents are checked once both helpers have stopped.
    std::thread save([&] {
        while (!done.load()) (void)orhost::HostSide::GetKeys(curve);
    });
    for (int i = 1; i <= kKeys; ++i) {
        const double values[3] = {1.0 * i, 0, 0};
        curve.KeyAdd(Ms(2 * i), values);
        // At i = 997 the late key goes to 1993 ms with 996.5, keeping the value at half the
        // milliseconds. The replaced key repeats its own value and adds nothing to the count.
        if (i % 997 == 0) {  // a late key and a replaced one, now and then
            const double late[3] = {i - 0.5, 0, 0};
            curve.KeyAdd(Ms(2 * i - 1), late);
            curve.KeyAdd(Ms(2 * i), values);
        }
    }
    // Both helper loops end only on this flag, so it has to be set before the joins or they would
    // wait forever.
    done = true;
    idle.join();
    save.join();
    const std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(curve);
    // 30000 / 997 is 30 in whole numbers, so 30030 keys are expected.
    ASSERT_EQ(keys.size(), std::size_t(kKeys + kKeys / 997));
    int bad = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const double halves = double(keys[k].mTime.Get()) / double(FBTime::kTicksPerMillisecond);
        if (keys[k].mValue[0] * 2 != halves || (k > 0 && !(keys[k - 1].mTime < keys[k].mTime))) ++bad;
    }
    EXPECT_EQ(bad, 0);
}

TEST(AnimationNode, RecordTargetAndBufferType)
{
    const OwnedNode ownedNode = NewNode(0, "n", "Lcl Translation"), ownedCurve = NewNode(0, "n", "Lcl Translation");
    FBAnimationNode& node = *ownedNode;
    FBAnimationNode& curve = *ownedCurve;
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr);
    orhost::HostSide::SetAnimationToRecord(node, &curve);
    EXPECT_EQ(node.GetAnimationToRecord(), &curve);
    // The target is &curve at this point, so a null result shows that the call cleared it and did
    // not merely ignore the request.
    orhost::HostSide::SetAnimationToRecord(node, &node);
    EXPECT_EQ(node.GetAnimationToRecord(), nullptr) << "recording into itself is the null target";
    EXPECT_TRUE(node.GetBufferType());
    node.SetBufferType(false);
    EXPECT_FALSE(node.GetBufferType());
    EXPECT_EQ(node.GetUserId(), 0);
    EXPECT_EQ(node.GetDataType(), "Lcl Translation");
}

// Each node's value, record target and keys live in a line of the slab it came from: across
// several slabs, and in cells freed and handed out again, every node keeps its own, and a
// node made in a freed cell starts empty.
TEST(AnimationNode, EveryNodeKeepsItsOwnStateAcrossSlabsAndReusedCells)
{
    // Three more nodes than two slabs can hold, so the nodes cannot all fit in two.
    const std::size_t count = 2 * orsdk::node_slab::kNodesPerSlab + 3;
    std::vector<OwnedNode> nodes;
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(NewNode(int(i), "n", "Lcl Translation"));
    const auto valuesOf = [](std::size_t i) { return std::array<double, 3>{double(i), -double(i), 0.5 * double(i)}; };
    // The targets form a ring: each node records into the next and the last into node 0. An ASSERT
    // in here ends only this call of the lambda, not the test.
    const auto fill = [&](std::size_t i) {
        const std::array<double, 3> values = valuesOf(i);
        ASSERT_TRUE(nodes[i]->WriteData(values.data()));
        // The time depends only on i, so filling a node a second time replaces its key and the
        // count of one still holds.
        ASSERT_TRUE(nodes[i]->KeyAdd(Ms(int(i % 7) + 1), values.data()));
        orhost::HostSide::SetAnimationToRecord(*nodes[i], nodes[(i + 1) % count].get());
    };
    const auto holdsItsOwn = [&](std::size_t i) {
        double read[3];
        nodes[i]->ReadData(read);
        const std::array<double, 3> values = valuesOf(i);
        const std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(*nodes[i]);
        // The size is tested before keys[0] is read, so an empty curve counts as wrong instead of
        // being read out of range.
        return read[0] == values[0] && read[1] == values[1] && read[2] == values[2] && keys.size() == 1 &&
               keys[0].mValue[1] == values[1] && nodes[i]->GetAnimationToRecord() == nodes[(i + 1) % count].get();
    };
    for (std::size_t i = 0; i < count; ++i) fill(i);
    std::size_t wrong = 0;
    // Checking starts only when all nodes are filled, so a node overwritten by a later one's fill
    // is caught. Each failure adds one.
    for (std::size_t i = 0; i < count; ++i) wrong += !holdsItsOwn(i);
    EXPECT_EQ(wrong, 0u);

    // Every third node again, in cells just freed.
    for (std::size_t i = 0; i < count; i += 3) nodes[i].reset();
    for (std::size_t i = 0; i < count; i += 3) {
        nodes[i] = NewNode(int(i), "again", "Lcl Translation");
        // Starts at ones so that a read which leaves the buffer alone cannot pass for an empty
        // node.
        double read[3] = {1, 1, 1};
        nodes[i]->ReadData(read);
        EXPECT_TRUE(read[0] == 0 && read[1] == 0 && read[2] == 0 && nodes[i]->GetKeyCount() == 0 &&
                    nodes[i]->GetAnimationToRecord() == nullptr)
            << "node " << i << " does not start empty";
    }
    for (std::size_t i = 0; i < count; ++i) fill(i);  // the targets, too, point at the new nodes
    wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += !holdsItsOwn(i);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
