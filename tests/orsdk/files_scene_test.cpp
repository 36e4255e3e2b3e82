// The scene file: a full document survives a save and a load; anything that is not a
// scene of this format is refused with a message saying where, and a failed save leaves
// the previous file whole.
#include "orhost/scene_file.h"

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orhost;

SceneModel Model(std::string name, std::string className)
{
    SceneModel model;
    model.name = std::move(name);
    model.className = std::move(className);
    return model;
}

SceneDocument SampleScene()
{
    SceneDocument doc;
    SceneModel hip = Model("Alpha:Alpha_Hip", "FBModelSkeleton");
    hip.show = false;
    hip.color = {0.2, 0.4, 0.6};
    hip.shading = 2;
    hip.translation = {1.5, -2.25, 1e-300};
    hip.rotation = {90, -45.5, 179.999};
    hip.children.push_back(Model("Alpha:Alpha_Spine", "FBModelSkeleton"));
    SceneModel root = Model("Alpha:RootNode", "FBModelNull");
    root.children.push_back(hip);
    doc.models = {root, Model("Ünïcode:名前", "FBModelMarker")};

    SceneDevice device;
    device.className = "TrelmDeviceOptical";
    device.name = "Trelm Stream Device";
    device.online = true;
    device.samplingPeriodTicks = 5'880'000;
    device.bindings = {{"TrelmOptical", "Alpha:RootNode"}, {"Alpha", ""}};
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
    take.stopTicks = std::numeric_limits<std::int64_t>::max();
    take.currentLayer = 1;
    SceneCurve curve;
    curve.owner = "Alpha:Alpha_Hip";
    curve.node = "Lcl Rotation";
    curve.component = 2;
    curve.keys = {{0, 1.25, 0, 0}, {5'880'000, -3.5, 1, 1}, {11'760'000, std::nan(""), 2, 2}};
    take.layers = {{"BaseAnimation", {}}, {"AnimLayer1", {curve}}};
    doc.takes = {take};
    doc.currentTake = "Take 001";
    return doc;
}

// NaN never equals itself; compare the text of both documents instead where NaN is held.
void ExpectSameScene(const SceneDocument& a, const SceneDocument& b)
{
    EXPECT_EQ(SceneToText(a), SceneToText(b));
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
    EXPECT_TRUE(std::signbit(std::get<double>(bones[9])));
    EXPECT_EQ(std::get<int>(bones[10]), 1);
    ASSERT_EQ(b.takes.size(), 1u);
    EXPECT_EQ(b.takes[0].stopTicks, a.takes[0].stopTicks);
    EXPECT_EQ(b.takes[0].layers[1].curves[0].keys[1], a.takes[0].layers[1].curves[0].keys[1]);
}

class SceneFileTest : public testing::Test {
protected:
    test_support::ScratchDir mScratch{"scene-files"};
    const fs::path mDir = mScratch.path();
};

TEST_F(SceneFileTest, SavedSceneLoadsBackTheSame)
{
    const SceneDocument doc = SampleScene();
    const fs::path path = mDir / "scene.json";
    std::string error;
    ASSERT_TRUE(SaveSceneFile(path, doc, &error)) << error;
    const SceneLoadResult loaded = LoadSceneFile(path);
    ASSERT_TRUE(loaded) << loaded.error;
    EXPECT_TRUE(loaded.error.empty());
    ExpectSameScene(doc, *loaded.document);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1);
}

TEST_F(SceneFileTest, FailedSaveLeavesThePreviousFileWhole)
{
    const fs::path path = mDir / "scene.json";
    ASSERT_TRUE(SaveSceneFile(path, SampleScene()));
    const auto before = fs::file_size(path);

    SceneDocument bad = SampleScene();
    bad.models[0].name = "broken \xff\xfe text";
    std::string error;
    EXPECT_FALSE(SaveSceneFile(path, bad, &error));
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(path), before);

    SceneDocument unnamed = SampleScene();
    unnamed.takes[0].layers[1].curves[0].keys[0].interpolation = 9;
    EXPECT_FALSE(SaveSceneFile(path, unnamed, &error));
    EXPECT_NE(error.find("takes[0].layers[1].curves[0].keys[0]"), std::string::npos) << error;

    EXPECT_FALSE(SaveSceneFile(mDir / "no-such-folder" / "scene.json", SampleScene(), &error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
    EXPECT_TRUE(LoadSceneFile(path));
}

TEST_F(SceneFileTest, ModelsTooDeepForTheFileAreRefusedOnSave)
{
    SceneDocument doc;
    SceneModel chain = Model("leaf", "FBModelNull");
    for (int level = 0; level < 200; ++level) {
        SceneModel parent = Model("level" + std::to_string(level), "FBModelNull");
        parent.children.push_back(std::move(chain));
        chain = std::move(parent);
    }
    doc.models.push_back(chain);
    std::string error;
    EXPECT_FALSE(SaveSceneFile(mDir / "deep.json", doc, &error));
    EXPECT_NE(error.find("deeper"), std::string::npos) << error;
}

TEST_F(SceneFileTest, MissingOrUnreadableFileSaysSo)
{
    const SceneLoadResult missing = LoadSceneFile(mDir / "absent.json");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("absent.json"), std::string::npos) << missing.error;
    const SceneLoadResult folder = LoadSceneFile(mDir);
    EXPECT_FALSE(folder);
}

TEST(SceneFromTextTest, RefusesWithAMessageSayingWhere)
{
    const std::string valid = SceneToText(SampleScene());
    const auto replaced = [&valid](const std::string& from, const std::string& to) {
        std::string text = valid;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        const char* where;
    };
    const Case cases[] = {
        {"empty file", "", "line 1, column 1"},
        {"not JSON", "{\"format\": \"orhost-scene\",\n \"version\": 1,\n oops}", "line 3"},
        {"cut short", valid.substr(0, valid.size() / 2), "parse error at line"},
        {"not an object", "[1, 2]", "(document): expected an object, found array"},
        {"another format", replaced("\"orhost-scene\"", "\"fbx\""), "not an orhost scene"},
        {"newer version", replaced("\"version\":1", "\"version\":2"), "version 2 is not supported"},
        {"missing member", replaced("\"currentTake\"", "\"currentTakeX\""), "missing member \"currentTake\""},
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
        {"unknown interpolation", replaced("\"constant\"", "\"bezier\""),
         "takes[0].layers[1].curves[0].keys[0][2]: \"bezier\" is none of"},
        {"number overflow", replaced("1e-300", "1e999"), "number overflow"},
        {"nesting too deep", std::string(300, '[') + std::string(300, ']'), "byte 256, line 1: nested deeper than 256"},
        {"brackets in texts do not count", "{\"format\": \"" + std::string(300, '[') + "\"}", "not an orhost scene"},
    };
    for (const Case& c : cases) {
        const SceneLoadResult result = SceneFromText(c.text);
        EXPECT_FALSE(result) << c.what;
        EXPECT_NE(result.error.find(c.where), std::string::npos) << c.what << ": " << result.error;
    }
}

TEST(SceneFromTextTest, ArraysMayBeLeftOutButScalarsMayNot)
{
    const SceneLoadResult minimal = SceneFromText(R"({"format": "orhost-scene", "version": 1, "currentTake": "",
        "models": [{"name": "m", "class": "FBModelNull", "show": true, "color": [1, 1, 1], "shading": 0,
                    "translation": [0, 0, 0], "rotation": [0, 0, 0]}]})");
    ASSERT_TRUE(minimal) << minimal.error;
    EXPECT_TRUE(minimal.document->devices.empty());
    EXPECT_TRUE(minimal.document->models[0].children.empty());
    // Integers where doubles are expected are fine: JSON does not tell 1 from 1.0.
    EXPECT_EQ(minimal.document->models[0].color, (std::array<double, 3>{1, 1, 1}));
}

}  // namespace
