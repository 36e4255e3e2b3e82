// The scene file: a full document survives a save and a load (keys bit for bit, models
// nested however deep); anything that is not a scene of this format is refused with a
// message saying where, and a failed save leaves the previous file whole.
#include "orhost/scene_file.h"

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orhost;

// Checks the scene file from both ends: documents built in memory are saved and loaded back, and
// spoiled documents or texts must be refused with a message naming the place. SampleScene is the
// common starting point; the refusal tests change one spot in it, either in the document or in its
// written text, so its values and indices are tied to their tables. Parents are indices into the
// model list, which must stay in depth-first order. Further tests cover size and nesting limits,
// keys supplied on demand and a save killed while it runs.
SceneModel Model(std::string name, std::string className, std::size_t parent = kNoParent)
{
    SceneModel model;
    model.name = std::move(name);
    model.className = std::move(className);
    model.parent = parent;
    return model;
}

// A chain of models, each the only child of the one before.
SceneDocument Chain(std::size_t depth)
{
    SceneDocument doc;
    // Each model points at the index just before its own, with level 0 as the root, so the list is
    // in depth-first order by construction.
    for (std::size_t level = 0; level < depth; ++level)
        doc.models.push_back(
            Model("Bone" + std::to_string(level), "FBModelSkeleton", level == 0 ? kNoParent : level - 1));
    return doc;
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened gives an empty text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SceneDocument SampleScene()
{
    SceneDocument doc;
    // The 0 is the index of Alpha:RootNode in the list below, which is the parent.
    SceneModel hip = Model("Alpha:Alpha_Hip", "FBModelSkeleton", 0);
    hip.show = false;
    hip.color = {0.2, 0.4, 0.6};
    hip.shading = 2;
    // The refusal table looks for "1e-300" in the written text and swaps it for numbers out of
    // range, so this value must stay in the sample.
    hip.translation = {1.5, -2.25, 1e-300};
    hip.rotation = {90, -45.5, 179.999};
    // Depth first: RootNode (0), Hip (1) under it, Spine (2) under Hip, Head (3) back under
    // RootNode, then a marker (4) as a second root. Its name also takes text beyond ASCII through
    // the file.
    doc.models = {Model("Alpha:RootNode", "FBModelNull"), hip, Model("Alpha:Alpha_Spine", "FBModelSkeleton", 1),
                  Model("Alpha:Alpha_Head", "FBModelSkeleton", 0), Model("Ünïcode:名前", "FBModelMarker")};

    SceneDevice device;
    device.className = "TrelmDeviceOptical";
    device.name = "Trelm Stream Device";
    device.online = true;
    device.samplingPeriodTicks = 5'880'000;
    device.bindings = {{"TrelmOptical", "Alpha:RootNode"}, {"Alpha", ""}};
    // Fields are checked by position later on: 0 and 3 compare directly, 2 holds NaN and is
    // checked value by value. ModelName, at 1, is a field without values and must survive as such.
    device.fields = {
        {"NetworkAddress", {std::string("localhost")}},
        {"ModelName", {}},
        {"Bones",
         {std::string("Alpha:Alpha_Hip"), std::string("Alpha"), std::string("Alpha_Hip"), std::string(""), 1.0,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 0.1, -0.0, 1}},
        {"Counts", {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0.5}},
    };
    doc.devices = {device};

    SceneTake take;
    take.name = "Take 001";
    take.startTicks = -705'600'000;
    // The largest 64-bit value; the refusal table raises its written text by one to go past the
    // range.
    take.stopTicks = std::numeric_limits<std::int64_t>::max();
    take.currentLayer = 1;
    SceneCurve curve;
    curve.owner = "Alpha:Alpha_Hip";
    curve.node = "Lcl Rotation";
    // The keys run through the modes 0, 1 and 2 for both interpolation and tangents, and their
    // values include -0.0, the smallest double above zero, NaN and an infinity. Times must rise
    // from key to key.
    curve.keys = {{0, {1.25, 0, -0.0}, 0, 0},
                  {5'880'000, {-3.5, 1e308, 5e-324}, 1, 1},
                  {11'760'000, {std::nan(""), -std::numeric_limits<double>::infinity(), 0.1}, 2, 2}};
    take.layers = {{"BaseAnimation", {}}, {"AnimLayer1", {curve}}};
    doc.takes = {take};
    doc.currentTake = "Take 001";
    return doc;
}

// NaN never equals itself; compare the text of both documents instead where NaN is held.
void ExpectSameScene(const SceneDocument& a, const SceneDocument& b)
{
    // Equal text alone would not show a value the writer leaves out or changes in both documents,
    // so the members are also compared below.
    const Expected<std::string> textA = SceneToText(a);
    const Expected<std::string> textB = SceneToText(b);
    // ASSERT in a helper leaves only the helper; here it keeps the texts from being used when
    // there are none.
    ASSERT_TRUE(textA) << textA.message;
    ASSERT_TRUE(textB) << textB.message;
    EXPECT_EQ(*textA, *textB);
    // The sample's models hold no NaN, so they can be compared directly.
    ASSERT_EQ(a.models, b.models);
    ASSERT_EQ(a.devices.size(), b.devices.size());
    EXPECT_EQ(a.devices[0].bindings, b.devices[0].bindings);
    EXPECT_EQ(a.devices[0].fields[0], b.devices[0].fields[0]);
    EXPECT_EQ(a.devices[0].fields[3], b.devices[0].fields[3]);
    const auto& bones = b.devices[0].fields[2].values;
    ASSERT_EQ(bones.size(), 11u);
    EXPECT_TRUE(std::isnan(std::get<double>(bones[5])));
    EXPECT_EQ(std::get<double>(bones[6]), std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<double>(bones[7]), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<double>(bones[8]), 0.1);
    // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(std::get<double>(bones[9])));
    EXPECT_EQ(std::get<int>(bones[10]), 1);
    ASSERT_EQ(b.takes.size(), 1u);
    EXPECT_EQ(b.takes[0].stopTicks, a.takes[0].stopTicks);
    // Key 1 has finite values and compares whole; key 2 holds NaN and is checked part by part.
    EXPECT_EQ(b.takes[0].layers[1].curves[0].keys[1], a.takes[0].layers[1].curves[0].keys[1]);
    const SceneKey& last = b.takes[0].layers[1].curves[0].keys[2];
    EXPECT_TRUE(std::isnan(last.values[0]));
    EXPECT_EQ(last.values[1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(last.interpolation, 2);
}

class SceneFileTest : public testing::Test {
protected:
    // Declared before mDir, whose initialiser asks it for the path.
    test_support::ScratchDir mScratch{"scene-files"};
    const fs::path mDir = mScratch.path();
};

TEST_F(SceneFileTest, SavedSceneLoadsBackTheSame)
{
    const SceneDocument doc = SampleScene();
    const fs::path path = mDir / "scene.json";
    const Result saved = SaveSceneFile(path, doc);
    ASSERT_TRUE(saved) << saved.message;
    const Expected<SceneDocument> loaded = LoadSceneFile(path);
    ASSERT_TRUE(loaded) << loaded.message;
    // The message is also empty on success, so a load that worked but had something to report
    // would show here.
    EXPECT_TRUE(loaded.message.empty());
    ExpectSameScene(doc, *loaded);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1);
}

TEST_F(SceneFileTest, FailedSaveLeavesThePreviousFileWhole)
{
    const fs::path path = mDir / "scene.json";
    ASSERT_TRUE(SaveSceneFile(path, SampleScene()));
    // The saves below all have to fail, and the size is compared again after them.
    const auto before = fs::file_size(path);

    SceneDocument bad = SampleScene();
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
    bad.models[0].name = "broken \xff\xfe text";
    Result saved = SaveSceneFile(path, bad);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("UTF-8"), std::string::npos) << saved.message;
    EXPECT_EQ(fs::file_size(path), before);

    SceneDocument unnamed = SampleScene();
    // The format stores modes by name, and 9 has none.
    unnamed.takes[0].layers[1].curves[0].keys[0].interpolation = 9;
    saved = SaveSceneFile(path, unnamed);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("takes[0].layers[1].curves[0].keys[0]"), std::string::npos) << saved.message;

    SceneDocument unordered = SampleScene();
    // The times become 5'880'000, 0, 11'760'000, so the second key is not after the first.
    std::swap(unordered.takes[0].layers[1].curves[0].keys[0], unordered.takes[0].layers[1].curves[0].keys[1]);
    saved = SaveSceneFile(path, unordered);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("is not after the key before it"), std::string::npos) << saved.message;

    SceneDocument orphan = SampleScene();
    // Head (3) hangs on RootNode, which ends the branch of Hip (1). A later child of Hip can no
    // longer be written inside it.
    orphan.models[4].parent = 1;  // the marker below Hip, listed after Head closed Hip's branch
    saved = SaveSceneFile(path, orphan);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("models[4] is not listed depth first"), std::string::npos) << saved.message;

    // The folder is missing here, so the save fails on the path and not on the document.
    saved = SaveSceneFile(mDir / "no-such-folder" / "scene.json", SampleScene());
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("no-such-folder"), std::string::npos) << saved.message;
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_TRUE(LoadSceneFile(path));
    // No failed save left a temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1);
}

// Keys of every bit pattern, in many blocks and mode runs, come back exactly; the file
// holds them in about 14 bytes a key (32 bytes of time and three values, as base64).
TEST_F(SceneFileTest, KeysComeBackBitForBitInCompactBlocks)
{
    SceneDocument doc;
    doc.currentTake = "Take 001";
    SceneTake take;
    take.name = "Take 001";
    SceneCurve curve{"Trelm", "Alpha:Hips Lcl Translation", {}};
    std::mt19937_64 random(7);
    // Three full blocks and a last one of 17 keys, so both full and partly filled blocks are
    // covered.
    const std::size_t count = 3 * kKeysPerBlock + 17;
    std::int64_t time = -1'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        // The step is at least 1, as times must rise strictly, and at most 10'000'000. It starts
        // below zero, so negative times are covered too.
        time += 1 + static_cast<std::int64_t>(random() % 10'000'000);
        // The first two values are raw random bits, which may be NaN with any payload, infinities
        // or subnormal numbers.
        SceneKey key{time, {std::bit_cast<double>(random()), std::bit_cast<double>(random()), i * 0.5}, 2, 0};
        // Keys 100 to 199 are linear between cubic ones, which splits the modes into runs: 100
        // cubic, 100 linear, then the rest.
        if (i >= 100 && i < 200) key.interpolation = 1;
        // The last key differs in its tangent mode alone, so it has to form a run of its own.
        if (i == count - 1) key.tangentMode = 2;
        curve.keys.push_back(key);
    }
    take.layers = {{"BaseAnimation", {curve, SceneCurve{"Trelm", "empty", {}}}}};
    doc.takes = {take};

    const fs::path path = mDir / "keys.json";
    const Result saved = SaveSceneFile(path, doc);
    ASSERT_TRUE(saved) << saved.message;
    const Expected<SceneDocument> loaded = LoadSceneFile(path);
    ASSERT_TRUE(loaded) << loaded.message;
    const std::vector<SceneKey>& back = loaded->takes[0].layers[0].curves[0].keys;
    ASSERT_EQ(back.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(back[i].timeTicks, curve.keys[i].timeTicks) << i;
        // Compares bits, not numbers: NaN differs from itself, and 0.0 equals -0.0.
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(back[i].values[c]),
                      std::bit_cast<std::uint64_t>(curve.keys[i].values[c]))
                << i;
        ASSERT_EQ(back[i].interpolation, curve.keys[i].interpolation) << i;
        ASSERT_EQ(back[i].tangentMode, curve.keys[i].tangentMode) << i;
    }
    EXPECT_TRUE(loaded->takes[0].layers[0].curves[1].keys.empty());
    // Counts each of the three components as a key. 32 bytes of time and values take about 42.7
    // characters in base64, or 14.2 for each component, which leaves less than one byte for
    // everything else.
    const double bytesPerKey = static_cast<double>(fs::file_size(path)) / (3.0 * count);
    EXPECT_LT(bytesPerKey, 15.0);
    const std::string text = ReadText(path);
    // A run is its length followed by the two mode names, so the first 200 keys take two entries.
    EXPECT_NE(text.find("\"modes\":[[100,\"cubic\",\"auto\"],[100,\"linear\",\"auto\"],"), std::string::npos);
    EXPECT_NE(text.find("\"count\":" + std::to_string(count)), std::string::npos);
}

// The keys of a live take are asked for one curve at a time, in file order.
TEST_F(SceneFileTest, KeysGivenCurveByCurveAreSaved)
{
    SceneDocument doc = SampleScene();
    // Gives layer 0 a curve as well, so the order of the requests across layers can be seen.
    doc.takes[0].layers[0].curves.push_back({"Alpha:Alpha_Hip", "Lcl Translation", {}});
    std::vector<std::string> asked;
    const SceneKeysOf keysOf = [&](std::size_t take, std::size_t layer, std::size_t curve,
                                   std::vector<SceneKey>& keys) {
        // Each request must start with an empty vector; keys left from the curve before would
        // otherwise be saved again.
        EXPECT_TRUE(keys.empty());
        asked.push_back(std::to_string(take) + "/" + std::to_string(layer) + "/" + std::to_string(curve));
        // The key depends on the layer, so a mix-up shows: layer 1 gives time 100 and a first
        // value of 1.
        keys.push_back({static_cast<std::int64_t>(layer) * 100, {1.0 * layer, 2, 3}, 1, 0});
    };
    const fs::path path = mDir / "given.json";
    const Result saved = SaveSceneFile(path, doc, keysOf);
    ASSERT_TRUE(saved) << saved.message;
    // Take/layer/curve, in the order in which the file holds them.
    EXPECT_EQ(asked, (std::vector<std::string>{"0/0/0", "0/1/0"}));
    const Expected<SceneDocument> loaded = LoadSceneFile(path);
    ASSERT_TRUE(loaded) << loaded.message;
    const SceneKey expected{100, {1.0, 2, 3}, 1, 0};
    // The sample's own three keys of this curve are not saved: the callback's single key takes
    // their place.
    EXPECT_EQ(loaded->takes[0].layers[1].curves[0].keys, std::vector<SceneKey>{expected});
}

// Neither writing nor reading recurses: chains far deeper than any subject of the stream
// (at most 512 segments) save and load, up to the format's nesting limit.
TEST_F(SceneFileTest, ChainsOfAnyDepthTheFormatHoldsSaveAndLoad)
{
    // Two levels go to the document and its models array, and each model takes two more, its
    // object and an array inside it. A limit of 10 would thus hold (10 - 2) / 2 = 4 models.
    const std::size_t deepest = (kMaxNestingDepth - 2) / 2;
    for (std::size_t depth : {std::size_t{500}, std::size_t{9'090}, deepest}) {
        const SceneDocument doc = Chain(depth);
        const fs::path path = mDir / ("chain" + std::to_string(depth) + ".json");
        const Result saved = SaveSceneFile(path, doc);
        ASSERT_TRUE(saved) << depth << ": " << saved.message;
        const Expected<SceneDocument> loaded = LoadSceneFile(path);
        ASSERT_TRUE(loaded) << depth << ": " << loaded.message;
        EXPECT_EQ(loaded->models, doc.models) << depth;
    }
    // One model more is refused when saving, so no file is written that the loader would then
    // reject.
    const Result saved = SaveSceneFile(mDir / "deeper.json", Chain(deepest + 1));
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message.find("deeper than a scene file may hold"), std::string::npos) << saved.message;
}

// A file above the largest accepted is refused before any of it is read (a sparse file).
TEST_F(SceneFileTest, FileAboveTheLargestIsRefusedUnread)
{
    const fs::path path = mDir / "huge.json";
    {
        // The block closes the stream, so the file is complete before it is resized.
        std::ofstream(path) << "{";
    }
    // Grows the file to one byte over the limit; the added part reads as zeros and need not take
    // up disk space.
    fs::resize_file(path, kMaxFileBytes + 1);
    const Expected<SceneDocument> loaded = LoadSceneFile(path);
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.message.find("more than the " + std::to_string(kMaxFileBytes) + " bytes"), std::string::npos)
        << loaded.message;
}

// A curve of more keys than an array may hold entries (at 240 frames a second keyed every
// frame, a take of 19.4 hours) saves and loads: 0.7 GB of file and twice that of memory, so
// it runs only where TRELM_SOAK is set (the "soak" label).
TEST_F(SceneFileTest, ACurveOfMoreKeysThanAnArrayHoldsSavesAndLoads)
{
    if (!std::getenv("TRELM_SOAK")) GTEST_SKIP() << "a 0.7 GB scene file: set TRELM_SOAK to run it";
    // Passes the array limit by a full block and three keys, so the limit does not fall at the end
    // of the data.
    const std::size_t count = kMaxArrayLength + kKeysPerBlock + 3;
    SceneDocument doc;
    doc.currentTake = "Take 001";
    SceneTake take;
    take.name = "Take 001";
    SceneCurve curve{"Trelm", "Alpha:Hips Lcl Translation", {}};
    curve.keys.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        curve.keys[i] = {static_cast<std::int64_t>(i) * 2'940'000, {i * 0.5, -1.0 * i, 3}, 2, 0};
    // Moved, not copied, as the curve is by far the largest thing in memory.
    take.layers = {{"BaseAnimation", {std::move(curve)}}};
    doc.takes = {std::move(take)};

    const fs::path path = mDir / "long.json";
    const Result saved = SaveSceneFile(path, doc);
    ASSERT_TRUE(saved) << saved.message;
    // Frees the source document before loading, so that both are not in memory together. The
    // expected values below are worked out from the index instead.
    doc = {};
    const Expected<SceneDocument> loaded = LoadSceneFile(path);
    ASSERT_TRUE(loaded) << loaded.message;
    const std::vector<SceneKey>& back = loaded->takes[0].layers[0].curves[0].keys;
    ASSERT_EQ(back.size(), count);
    // Checks both ends and the two keys on either side of the array limit, where a wrong count
    // would show first.
    for (std::size_t i : {std::size_t{0}, kMaxArrayLength - 1, kMaxArrayLength, count - 1}) {
        EXPECT_EQ(back[i].timeTicks, static_cast<std::int64_t>(i) * 2'940'000) << i;
        EXPECT_EQ(back[i].values[1], -1.0 * i) << i;
    }
}

// A save killed with SIGKILL half-way leaves the previous file whole and a temporary that
// the next save of that file removes.
TEST_F(SceneFileTest, SaveKilledHalfWayLeavesThePreviousFileAndNoTemporaryAfterTheNext)
{
    const fs::path path = mDir / "scene.json";
    ASSERT_TRUE(SaveSceneFile(path, SampleScene()));
    const std::string before = ReadText(path);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Keys come slowly, so the parent kills the save while the temporary grows.
        SceneDocument doc = SampleScene();
        // 100'000 curves of 4096 keys each make a save far too long to finish before the kill.
        doc.takes[0].layers[0].curves.assign(100'000, {"Alpha:Alpha_Hip", "Lcl Translation", {}});
        const SceneKeysOf slow = [](std::size_t, std::size_t, std::size_t curve, std::vector<SceneKey>& keys) {
            for (std::size_t i = 0; i < 4096; ++i) keys.push_back({static_cast<std::int64_t>(i), {1, 2, 3}, 2, 0});
            // Sleeps 1 ms at every 64th curve: slow enough for the parent to step in, but quick
            // enough to pass a megabyte soon.
            if (curve % 64 == 0) usleep(1000);
        };
        SaveSceneFile(path, doc, slow);
        // Leaves without running destructors, so the child cannot remove the scratch folder the
        // parent is still using.
        _exit(0);
    }
    const auto temporaries = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(mDir))
            count += entry.path().filename().string().starts_with(".scene.json.tmp-");
        return count;
    };
    // Until the temporary has grown past a megabyte.
    for (int i = 0; i < 2000; ++i) {
        bool grown = false;
        // The parent watches for the temporary by its name: it shows that the save is really under
        // way, which a fixed delay would not.
        for (const auto& entry : fs::directory_iterator(mDir))
            if (entry.path().filename().string().starts_with(".scene.json.tmp-") && entry.file_size() > (1u << 20))
                grown = true;
        if (grown) break;
        // 5 ms in at most 2000 rounds bounds the wait at about ten seconds; if the temporary never
        // grows, the test goes on to the checks below.
        usleep(5000);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child has been waited for, nothing writes to the folder any more and the counts
    // below are stable.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms that the signal ended the child; a save that had finished by itself would have left
    // through _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(temporaries(), 1);
    // Compares the full text, not just the size.
    EXPECT_EQ(ReadText(path), before);
    ASSERT_TRUE(LoadSceneFile(path));

    const Result saved = SaveSceneFile(path, SampleScene());
    ASSERT_TRUE(saved) << saved.message;
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(SceneFileTest, MissingOrUnreadableFileSaysSo)
{
    const Expected<SceneDocument> missing = LoadSceneFile(mDir / "absent.json");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.message.find("absent.json"), std::string::npos) << missing.message;
    // A path that exists but is a folder has to fail as well.
    const Expected<SceneDocument> folder = LoadSceneFile(mDir);
    EXPECT_FALSE(folder);
}

// Every part of a document that the file cannot carry stops the text with its place named,
// wherever it stands in the document.
TEST(SceneToTextTest, RefusesWhatTheFileCannotCarryNamingWhere)
{
    const std::string broken = "broken \xff text";
    struct Case {
        // The place and the reason as they must appear within the message.
        const char* where;
        std::function<void(SceneDocument&)> spoil;
    };
    // The indices refer to SampleScene. The spots lie at different depths, from the top of the
    // document down to a single key, so the path has to be built up correctly at each level.
    const std::vector<Case> cases = {
        {"currentTake is not valid UTF-8", [&](SceneDocument& d) { d.currentTake = broken; }},
        {"models[2].class is not valid UTF-8", [&](SceneDocument& d) { d.models[2].className = broken; }},
        {"models[2] is listed before its parent models[3]", [](SceneDocument& d) { d.models[2].parent = 3; }},
        {"devices[0].bindings is not valid UTF-8",
         [&](SceneDocument& d) { d.devices[0].bindings[1].modelName = broken; }},
        {"devices[0].fields[2].values is not valid UTF-8",
         [&](SceneDocument& d) { d.devices[0].fields[2].values[3] = broken; }},
        {"devices[0].fields[3].name is not valid UTF-8",
         [&](SceneDocument& d) { d.devices[0].fields[3].name = broken; }},
        {"takes[0].layers[1].name is not valid UTF-8", [&](SceneDocument& d) { d.takes[0].layers[1].name = broken; }},
        {"takes[0].layers[1].curves[0].node is not valid UTF-8",
         [&](SceneDocument& d) { d.takes[0].layers[1].curves[0].node = broken; }},
        {"takes[0].layers[1].curves[0].keys[2]: tangent mode -1 has no name",
         [](SceneDocument& d) { d.takes[0].layers[1].curves[0].keys[2].tangentMode = -1; }},
    };
    for (const Case& c : cases) {
        // A new sample for each case, so that one spoiled spot is the only thing wrong with the
        // document.
        SceneDocument doc = SampleScene();
        c.spoil(doc);
        const Expected<std::string> text = SceneToText(doc);
        EXPECT_FALSE(text) << c.where;
        EXPECT_NE(text.message.find(c.where), std::string::npos) << c.where << ": " << text.message;
    }
}

TEST(SceneFromTextTest, RefusesWithAMessageSayingWhere)
{
    const Expected<std::string> sample = SceneToText(SampleScene());
    ASSERT_TRUE(sample) << sample.message;
    const std::string valid = *sample;
    // Replaces the first occurrence only, so a case hits the first match in the written text:
    // "shading":2 is Hip, models[0].children[0], as RootNode above it has another value.
    const auto replaced = [&valid](const std::string& from, const std::string& to) {
        std::string text = valid;
        const auto at = text.find(from);
        // A text that is not found fails the test here. Without this, a change in the sample or
        // the writer would leave the case running on a valid scene.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        std::string where;
    };
    // The offsets can be counted. In "not JSON" the first line takes bytes 0 to 26 with its line
    // break, the second 27 to 41, then comes a blank, so "oops" starts at byte 43. Removing one
    // number from the colour leaves 2 of 3, and removing the run of one constant key leaves modes
    // for 2 of the 3 keys.
    const Case cases[] = {
        {"empty file", "", "byte 0: The document is empty"},
        {"not JSON", "{\"format\": \"orhost-scene\",\n \"version\": 2,\n oops}", "byte 43: Missing a name"},
        {"cut short", valid.substr(0, valid.size() / 2), "byte "},
        {"zeroed", std::string(4096, '\0'), "byte 0: a zero byte, which no scene holds"},
        {"zeroed from the middle", valid.substr(0, valid.size() / 2) + std::string(4096, '\0'),
         "byte " + std::to_string(valid.size() / 2) + ": a zero byte"},
        {"not an object", "[1, 2]", "(document): expected an object"},
        {"another format", replaced("\"orhost-scene\"", "\"fbx\""), "format: this is not an orhost scene"},
        {"newer version", replaced("\"version\":2", "\"version\":3"), "version: version 3 is not supported"},
        {"version after the takes", R"({"format": "orhost-scene", "takes": [], "version": 2, "currentTake": ""})",
         "takes: the format and version must come before the takes"},
        {"missing member", replaced("\"currentTake\"", "\"currentTakeX\""),
         "(document): missing member \"currentTake\""},
        {"missing model member", replaced("\"shading\":2", "\"shadingX\":2"),
         "models[0].children[0]: missing member \"shading\""},
        {"wrong kind", replaced("\"online\":true", "\"online\":\"yes\""), "devices[0].online: expected true or false"},
        {"int field out of range", replaced("\"int\":2147483647", "\"int\":2147483648"),
         "devices[0].fields[3].values[1].int: 2147483648 is outside"},
        {"unknown value kind", replaced("{\"text\":\"localhost\"", "{\"string\":\"localhost\""),
         "devices[0].fields[0].values[0]: \"string\" is not a value kind"},
        {"fraction for ticks", replaced("\"samplingPeriod\":5880000", "\"samplingPeriod\":5880000.5"),
         "devices[0].samplingPeriod: expected a whole number"},
        {"ticks beyond range", replaced("\"stop\":9223372036854775807", "\"stop\":9223372036854775808"),
         "takes[0].stop: 9223372036854775808 is beyond the range"},
        {"shading out of range", replaced("\"shading\":2", "\"shading\":7"),
         "models[0].children[0].shading: 7 is outside 0..4"},
        {"short colour", replaced("\"color\":[0.2,", "\"color\":["),
         "models[0].children[0].color: expected an array of three numbers, found one of 2"},
        {"not UTF-8", replaced("Alpha:RootNode", "Alpha:\xff"), "models[0].name: a text that is not valid UTF-8"},
        {"unknown interpolation", replaced("\"constant\"", "\"bezier\""),
         "takes[0].layers[1].curves[0].modes[0][1]: \"bezier\" is none of"},
        {"modes short of the keys", replaced("[1,\"constant\",\"auto\"],", ""),
         "takes[0].layers[1].curves[0]: \"modes\" cover 2 of the curve's 3 keys"},
        {"count not the keys", replaced("\"count\":3", "\"count\":4"),
         "takes[0].layers[1].curves[0]: \"count\" says 4 keys, \"keys\" holds 3"},
        // A curve may hold more keys than an array may hold entries (its keys are blocks).
        {"count beyond an array, not the keys", replaced("\"count\":3", "\"count\":16777217"),
         "takes[0].layers[1].curves[0]: \"count\" says 16777217 keys, \"keys\" holds 3"},
        {"count beyond a curve", replaced("\"count\":3", "\"count\":" + std::to_string(kMaxCurveKeys + 1)),
         "takes[0].layers[1].curves[0].count: " + std::to_string(kMaxCurveKeys + 1) + " is outside"},
        {"keys not base64 text", replaced("\"keys\":[", "\"keys\":[7,"),
         "takes[0].layers[1].curves[0].keys[0]: expected a text of base64 keys"},
        {"keys cut", replaced("\"keys\":[\n\"", "\"keys\":[\n\"AAAA"), "takes[0].layers[1].curves[0].keys[0]: "},
        {"number overflow", replaced("1e-300", "1e999"), "Number too big"},
        {"number beyond a double", replaced("1e-300", "1e-400"),
         "models[0].children[0].translation: 1e-400 is beyond the range of a double"},
        {"nesting too deep",
         "{\"unknown\":" + std::string(kMaxNestingDepth + 10, '[') + std::string(kMaxNestingDepth + 10, ']') + "}",
         "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels"},
        {"brackets in texts do not count", "{\"format\": \"" + std::string(300, '[') + "\"}", "not an orhost scene"},
        {"a text beyond the longest", "{\"format\": \"" + std::string(kMaxValueBytes + 10, 'a') + "\"}",
         "a value longer than " + std::to_string(kMaxValueBytes) + " bytes"},
    };
    for (const Case& c : cases) {
        const Expected<SceneDocument> result = SceneFromText(c.text);
        EXPECT_FALSE(result) << c.what;
        // Looks for a part of the message, so a table entry may leave out the rest of the wording.
        EXPECT_NE(result.message.find(c.where), std::string::npos) << c.what << ": " << result.message;
    }
}

TEST(SceneFromTextTest, ArraysMayBeLeftOutButScalarsMayNot)
{
    // Leaves out devices, takes and the model's children; each of them must then read as empty.
    const Expected<SceneDocument> minimal = SceneFromText(R"({"format": "orhost-scene", "version": 1, "currentTake": "",
        "models": [{"name": "m", "class": "FBModelNull", "show": true, "color": [1, 1, 1], "shading": 0,
                    "translation": [0, 0, 0], "rotation": [0, 0, 0]}]})");
    ASSERT_TRUE(minimal) << minimal.message;
    EXPECT_TRUE(minimal->devices.empty());
    ASSERT_EQ(minimal->models.size(), 1u);
    // A model at the top level of the file has no parent index.
    EXPECT_EQ(minimal->models[0].parent, kNoParent);
    // Integers where doubles are expected are fine: JSON does not tell 1 from 1.0.
    EXPECT_EQ(minimal->models[0].color, (std::array<double, 3>{1, 1, 1}));

    // A curve of no keys needs neither "keys" nor "modes", but its count must be given.
    const Expected<SceneDocument> empty = SceneFromText(R"({"format": "orhost-scene", "version": 2, "currentTake": "",
        "takes": [{"name": "T", "start": 0, "stop": 1, "currentLayer": 0,
                   "layers": [{"name": "BaseAnimation", "curves": [{"owner": "d", "node": "n", "count": 0}]}]}]})");
    ASSERT_TRUE(empty) << empty.message;
    EXPECT_TRUE(empty->takes[0].layers[0].curves[0].keys.empty());
}

// Version 1 kept a curve per component: a node's keys are the union of its components'
// times, a component without a key at a time giving 0 there; members it does not know
// are passed over.
TEST(SceneFromTextTest, VersionOneComponentCurvesBecomeNodeCurves)
{
    const Expected<SceneDocument> loaded =
        SceneFromText(R"({"format":"orhost-scene","version":1,"currentTake":"Take 001",
        "models":[],"devices":[],"takes":[{"name":"Take 001","start":0,"stop":20,"currentLayer":0,"layers":[
        {"name":"BaseAnimation","curves":[
          {"owner":"dev","node":"A","component":0,"keys":[[0,1.5,"cubic","auto"],[10,2.5,"cubic","auto"]]},
          {"owner":"dev","node":"B","component":2,"keys":[[5,-1,"linear","user"]],"extra":{"x":[1,[2]]}},
          {"owner":"dev","node":"A","component":1,"keys":[[10,3.5,"cubic","auto"],[20,4.5,"constant","tcb"]]}]}]}]})");
    ASSERT_TRUE(loaded) << loaded.message;
    const std::vector<SceneCurve>& curves = loaded->takes[0].layers[0].curves;
    // Three component curves give two node curves, as both entries for "A" belong to one node. "A"
    // comes first, as in the file.
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].node, "A");
    // Component 0 has keys at 0 and 10, component 1 at 10 and 20. The union is 0, 10 and 20: at 10
    // both meet as {2.5, 3.5, 0}, while at 20 only the second has a value and its modes, constant
    // and tcb, are taken.
    EXPECT_EQ(curves[0].keys,
              (std::vector<SceneKey>{{0, {1.5, 0, 0}, 2, 0}, {10, {2.5, 3.5, 0}, 2, 0}, {20, {0, 4.5, 0}, 0, 1}}));
    // Component 2 fills the third value. The "extra" member, with its nested arrays, is passed
    // over without disturbing what follows.
    EXPECT_EQ(curves[1].keys, (std::vector<SceneKey>{{5, {0, 0, -1}, 1, 2}}));
}

}  // namespace
