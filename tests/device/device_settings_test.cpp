/*
 * Checks how settings pass between the "Lumbrel" section of @TrelmOpticalDevice.txt, the device
 * and its data reader. The tests of stored values put text into the file first and then run
 * kOpInit, since Init is what reads the file and writes the normalised or default text back. The
 * setter tests go the other way, from a call to the members and the file, with and without a
 * reader. The tables at the end pin down the integer parsing and clamping helpers on their own.
 */
#include "device_test_support.h"

#include "device/decimal_text.h"

#include <orhost/fbx_field_store.h>

#include <cstdint>
#include <limits>

using namespace ORSDK2019;

namespace {

class DeviceSettingsTest : public DeviceTest {};

TEST_F(DeviceSettingsTest, FirstInitWritesEveryKeyWithItsDefault)
{
    device->DeviceOperation(kOpInit);
    // A key that Init finds missing is written with its default, so after one Init the file lists
    // the full set. Switches are stored as "0" or "1".
    const std::pair<const char*, const char*> expected[] = {
        {"HostAddress", "localhost"},
        {"HostPort", "801"},
        {"AxisMapping", "0"},
        {"StreamMarkers", "0"},
        {"StreamUnlabeledMarkers", "0"},
        {"UnlabeledMarkerCount", "100"},
        {"StreamBones", "0"},
        {"UseTimecode", "0"},
        {"StripCharacterNameFromObjectName", "0"},
        {"KeyEveryFrame", "0"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Setting(key), value) << key;
    EXPECT_EQ(device->mDataReader->mUnlabeledMarkerCount, 100);
    EXPECT_FALSE(device->mStreamBones);
}

// The text put under a key before Init, and the text the same key must hold after it.
struct StoredValueCase {
    const char* key;
    const char* stored;
    const char* writtenBack;
};

// GoogleTest finds this overload by argument type and names a failing case by key and stored text;
// without it the struct would be shown as raw bytes.
void PrintTo(const StoredValueCase& c, std::ostream* os) { *os << c.key << '=' << '"' << c.stored << '"'; }

class StoredValueTest : public DeviceTest, public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(StoredValueTest, IsReadAndWrittenBackNormalised)
{
    const StoredValueCase& c = GetParam();
    FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", c.key, c.stored);
    device->DeviceOperation(kOpInit);
    EXPECT_EQ(Setting(c.key), c.writtenBack);
}

// Text is read as a leading integer, then fitted to its setting. A switch keeps only zero or
// non-zero: "2" and "-1" become "1", while "yes" has no digits, reads as 0 and becomes "0".
// AxisMapping keeps its number, even an odd or negative one, so " -3x" gives "-3". The count is
// held between 0 and 65536: "-5" gives "0".
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredValueTest,
    ::testing::Values(StoredValueCase{"StreamBones", "2", "1"}, StoredValueCase{"StreamBones", "yes", "0"},
                      StoredValueCase{"AxisMapping", "7", "7"}, StoredValueCase{"AxisMapping", " -3x", "-3"},
                      StoredValueCase{"UnlabeledMarkerCount", "  42 slots", "42"},
                      StoredValueCase{"UnlabeledMarkerCount", "none", "0"},
                      // no memory holds that many slots: capped where the reader caps them
                      StoredValueCase{"UnlabeledMarkerCount", "99999999999", "65536"},
                      StoredValueCase{"UnlabeledMarkerCount", "-5", "0"},
                      StoredValueCase{"StripCharacterNameFromObjectName", "-1", "1"},
                      StoredValueCase{"KeyEveryFrame", "3", "1"}, StoredValueCase{"KeyEveryFrame", "on", "0"}));

TEST_F(DeviceSettingsTest, StoredValuesReachTheDeviceAndReader)
{
    FBConfigFile file("@TrelmOpticalDevice.txt");
    file.Set("Lumbrel", "StreamBones", "2");
    // A word is not a number, so this reads as 0 and leaves the markers off, unlike the "2" above,
    // which turns the bones on.
    file.Set("Lumbrel", "StreamMarkers", "yes");
    file.Set("Lumbrel", "AxisMapping", "7");
    file.Set("Lumbrel", "UnlabeledMarkerCount", "12");
    file.Set("Lumbrel", "UseTimecode", "1");
    file.Set("Lumbrel", "KeyEveryFrame", "1");
    file.Set("Lumbrel", "HostAddress", "10.1.2.3");
    device->DeviceOperation(kOpInit);

    EXPECT_TRUE(device->mKeyEveryFrame);
    EXPECT_TRUE(device->mDataReader->GetKeyEveryFrame());
    EXPECT_FALSE(device->mDataReader->IsKeyingEveryFrame()) << "in force only from a transport start";

    EXPECT_TRUE(device->mStreamBones);
    EXPECT_FALSE(device->mStreamMarkers);
    EXPECT_EQ(device->mAxisMapping, 7);
    EXPECT_TRUE(device->mUseTimecode);
    EXPECT_TRUE(device->mDataReader->GetUseTimecode());
    EXPECT_EQ(device->mDataReader->mUnlabeledMarkerCount, 12);
    EXPECT_EQ(device->GetUnlabeledMarkerCount().str(), "12");
    EXPECT_EQ(device->GetHostAddress().str(), "10.1.2.3");
    // No port was stored, so Init supplies its default even though the address came from the file.
    EXPECT_EQ(device->GetHostPort().str(), "801");
}

TEST_F(DeviceSettingsTest, WithoutReaderOnlyTheNamingSettingIsWritten)
{
    // Apart from the naming switch, these settings need the reader: without one a setter must
    // change neither the member nor the file. The values passed differ from what the members are
    // expected to hold afterwards, so a setter that took effect by halves would show.
    device->mDataReader.reset();
    device->SetHostAddress("10.0.0.9");
    device->SetHostPort("9999");
    device->SetAxisMapping(1);
    device->SetStreamBones(true);
    device->SetStreamMarkers(true);
    device->SetStreamUnlabeledMarkers(true);
    device->SetUnlabeledMarkerCount(7);
    device->SetUseTimecode(true);
    device->SetKeyEveryFrame(true);
    device->SetLivePaused(true);
    device->SetStripCharacterName(true);

    for (const char* key : {"HostAddress", "HostPort", "AxisMapping", "StreamBones", "StreamMarkers",
                            "StreamUnlabeledMarkers", "UnlabeledMarkerCount", "UseTimecode", "KeyEveryFrame"})
        EXPECT_EQ(Setting(key), "<missing>") << key;
    EXPECT_EQ(Setting("StripCharacterNameFromObjectName"), "1");
    EXPECT_TRUE(device->mStripCharacterName);
    EXPECT_FALSE(device->mStreamBones);
    EXPECT_FALSE(device->mUseTimecode);
    EXPECT_FALSE(device->mKeyEveryFrame);
    EXPECT_FALSE(device->mLivePaused);
    EXPECT_EQ(device->mAxisMapping, 0);
    // The text getters must cope with the absent reader too, and give an empty string.
    EXPECT_EQ(device->GetHostAddress().str(), "");
    EXPECT_EQ(device->GetHostPort().str(), "");
    EXPECT_EQ(device->GetUnlabeledMarkerCount().str(), "");
}

TEST_F(DeviceSettingsTest, SettersApplyAndWriteAtOnce)
{
    // No kOpInit runs in this test, so the file and the reader must be updated by the setters
    // themselves.
    device->SetHostAddress("mocap-1");
    device->SetHostPort("8011");
    device->SetUnlabeledMarkerCount(250);
    device->SetKeyEveryFrame(true);
    device->SetLivePaused(true);
    EXPECT_EQ(Setting("KeyEveryFrame"), "1");
    EXPECT_TRUE(device->mDataReader->GetKeyEveryFrame());
    EXPECT_EQ(Setting("HostAddress"), "mocap-1");
    EXPECT_EQ(Setting("HostPort"), "8011");
    EXPECT_EQ(Setting("UnlabeledMarkerCount"), "250");
    EXPECT_EQ(device->mDataReader->GetHostAddress(), "mocap-1");
    EXPECT_TRUE(device->mLivePaused);
    EXPECT_TRUE(device->mDataReader->GetLivePaused());
}

TEST_F(DeviceSettingsTest, CountTextHoldsEveryCountTheReaderCanHold)
{
    // Set directly on the reader, past any limit on the way in. The smallest value is the longest
    // text, 19 digits and a sign, so a fixed buffer needs 21 characters with its terminator.
    device->mDataReader->mUnlabeledMarkerCount = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(device->GetUnlabeledMarkerCount().str(), "-9223372036854775808");
    device->mDataReader->mUnlabeledMarkerCount = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(device->GetUnlabeledMarkerCount().str(), "9223372036854775807");
}

TEST_F(DeviceSettingsTest, SceneRestoreKeepsItsAddressAndPortThroughInitAndStart)
{
    FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", "HostAddress", "from-settings");
    orhost::FbxFieldStore entry;
    entry.FieldWriteC("NetworkAddress", "127.0.0.1");
    entry.FieldWriteC("NetworkPort", "1");
    // The scene is read before Init, which must then not replace its address and port with the
    // stored address or the default port.
    ASSERT_TRUE(device->FbxRetrieve(&entry, kFBStoreChildren));

    device->DeviceOperation(kOpInit);
    EXPECT_EQ(device->GetHostAddress().str(), "127.0.0.1");
    EXPECT_EQ(device->GetHostPort().str(), "1");
    // Init does not copy the scene's values into the settings file either: the stored address
    // stays, and the missing port is not filled in.
    EXPECT_EQ(Setting("HostAddress"), "from-settings");
    EXPECT_EQ(Setting("HostPort"), "<missing>");
}

struct ParseCase {
    const char* text;
    std::int64_t value;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LeadingIntegerTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LeadingIntegerTest, ReadsLikeAtoiButSaturates)
{
    EXPECT_EQ(ParseLeadingInteger(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Blanks and one sign are skipped, then digits are taken up to the first other character: "
// \t\n+17abc" gives 17. A sign must touch its digits, so "- 5" gives 0. One past the largest
// value, 9223372036854775808, stays at the maximum instead of wrapping, and 99999999999 shows that
// the result is not cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingIntegerTest,
    ::testing::Values(ParseCase{"0", 0}, ParseCase{"42", 42}, ParseCase{" \t\n+17abc", 17}, ParseCase{"-8", -8},
                      ParseCase{"", 0}, ParseCase{"yes", 0}, ParseCase{"- 5", 0}, ParseCase{"+", 0},
                      ParseCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      ParseCase{"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
                      ParseCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      ParseCase{"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
                      ParseCase{"99999999999", 99999999999LL}));

TEST(ClampToIntTest, KeepsTheIntRange)
{
    // Out-of-range values must stop at the nearest limit. Keeping just the low 32 bits would turn
    // the largest 64-bit value into -1 and the smallest into 0.
    EXPECT_EQ(ClampToInt(7), 7);
    EXPECT_EQ(ClampToInt(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<int>::max());
    EXPECT_EQ(ClampToInt(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<int>::min());
}

}  // namespace
