// The device's panel against a real device (reader not connected) and the host layer: its
// regions, what it shows, and every edit reaching the device, its reader and the settings
// file, acting through the controls as the user does.
#include "layout/device_layout.h"
#include "reader/data_reader.h"

#include <fbsdk/fbsdk.h>
#include <orhost/host_side.h>
#include <orhost/live_objects.h>
#include <orhost/panel_user.h>
#include <orhost/panel_view.h>

#include <test_support/host_settings_dir.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace ORSDK2019;

namespace {

// Fixture that drives one device and its panel through a test. SetUp makes a fresh device, while
// the panel waits until a test asks for it, which leaves room to write settings or change device
// state first. The usual path is WriteSetting, Init, ShowPanel, an action through In, then checks
// through View, Setting and the device's own members. TearDown removes whatever is still there.
class DeviceLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FBGetFBObject turns the host handle back into the C++ object. The static_cast does no
        // check at run time; it holds because the same class's CreateForHost made the handle.
        device = static_cast<TrelmSimpleDeviceOptical*>(
            FBGetFBObject(TrelmSimpleDeviceOptical::CreateForHost(nullptr, "Trelm Optical", nullptr)));
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // The panel goes before the device because it has a handler on the device's
        // OnStatusChange, which it takes off while it is being destroyed. Either pointer may be
        // null: SetUp can fail, and some tests show no panel or delete it themselves.
        if (panel) panel->FBDelete();
        if (device) device->FBDelete();
    }

    // Init (the device loads the settings file), then the panel as the host makes it.
    void InitAndShowPanel()
    {
        ASSERT_TRUE(device->DeviceOperation(kOpInit));
        ShowPanel();
    }
    // Kept apart from Init so that a test can alter the file or the device between the two and see
    // what the panel picks up when it is built. The panel gets its device through the host handle.
    void ShowPanel()
    {
        panel = static_cast<TrelmDeviceOpticalLayout*>(
            FBGetFBObject(TrelmDeviceOpticalLayout::CreateForHost(nullptr, "", device->GetHIObject())));
        ASSERT_NE(panel, nullptr);
    }

    // Finds the control of a region as the type the test wants to act on. A missing region or
    // another control type is recorded as a failure that does not stop the test, and the caller
    // still gets a usable reference.
    template <class Control>
    Control& In(const std::string& region)
    {
        auto* control = dynamic_cast<Control*>(orhost::FindControl(*panel, region));
        if (!control) ADD_FAILURE() << "no such control in region " << region;
        // One stand-by control per Control type, static so that the returned reference stays valid
        // after the call.
        static Control none;
        return control ? *control : none;
    }
    // Reads the control at the moment of the call, so a check after a click or an idle needs a new
    // View. The region must hold a control, as the result of the search is dereferenced directly.
    orhost::ControlView View(const std::string& region)
    {
        return orhost::ReadControl(*orhost::FindControl(*panel, region));
    }

    // Runs the host's idle handlers by hand. The tests call it after changing Online, Locked or
    // mStreamStarted, since the enabled state of the controls is brought up to date on idle.
    static void Idle() { orhost::HostSide::Fire(FBSystem().OnUIIdle); }

    // Changes the file and not the device: a value written here takes effect at the next Init.
    static void WriteSetting(const char* key, const char* value)
    {
        FBConfigFile("@TrelmOpticalDevice.txt").Set("Lumbrel", key, value);
    }
    // Opens the file anew for each read. An absent key gives "<missing>", which keeps it apart
    // from a key stored with empty text.
    static std::string Setting(const char* key)
    {
        FBConfigFile file("@TrelmOpticalDevice.txt");
        const char* value = file.Get("Lumbrel", key, "<missing>");
        return value ? value : "";
    }

    // As a member it is built before SetUp makes the device and destroyed after TearDown has
    // deleted it, so it spans the device's whole life.
    test_support::HostSettingsDir mConfigDir{"layout-settings"};
    TrelmSimpleDeviceOptical* device = nullptr;
    // Null until ShowPanel. A test that deletes the panel itself must set this back to null, or
    // TearDown would delete it a second time.
    TrelmDeviceOpticalLayout* panel = nullptr;
};

// One row of the expected layout. The name is compared with both the region's name and its title.
struct ExpectedRegion {
    const char* name;
    FBRect rect;        // at the host's device panel size
    const char* shows;  // caption or text; null for no control
};

// Rectangles are x, y, width, height. Rows can be checked by adding up: the address label starts
// at 14 and is 100 wide, and a gap of 4 puts its edit at 118; its row starts at 34 and is 18 high,
// and a gap of 4 puts the port row at 56.
TEST_F(DeviceLayoutTest, RegionsSolveToTheirRectanglesAndHoldTheirControls)
{
    InitAndShowPanel();
    // "StandardParams" is no region of this host's device layout: the tab panel attaches to
    // the panel itself.
    const ExpectedRegion expected[] = {
        {"TabPanel", {5, 0, 415, 25}, ""},
        {"MainLayout", {10, 30, 405, 285}, ""},
        {"LabelNetworkAddress", {14, 34, 100, 18}, "Server Address:"},
        {"EditNetworkAddress", {118, 34, 150, 18}, "localhost"},
        {"LabelNetworkPort", {14, 56, 100, 18}, "Port:"},
        {"EditNetworkPort", {118, 56, 150, 18}, "801"},
        {"mLabelAxisMapping", {14, 78, 100, 18}, "Coordinate Frame:"},
        {"mListAxisMapping", {118, 78, 150, 18}, "Y-Up"},
        {"ButtonEnableBones", {14, 100, 100, 18}, "Stream Bones"},
        {"ButtonEnableMarkers", {118, 100, 150, 18}, "Stream Labeled Markers"},
        {"ButtonEnableUnlabeledMarkers", {14, 122, 250, 18}, "Stream Unlabeled Markers"},
        {"LabelUnlabeledMarkerCount", {35, 144, 100, 18}, "Marker Count:"},
        {"EditUnlabeledMarkerCount", {118, 144, 150, 18}, "100"},
        {"ButtonEnableStripCharName", {14, 166, 250, 18}, "Remove Character Name from Object Name"},
        {"ButtonEnableTimecode", {14, 184, 150, 18}, "Use Timecode"},
        {"ButtonEnableKeyEveryFrame", {14, 202, 150, 18}, "Key Every Frame"},
        {"ButtonPause", {14, 229, 253, 18}, "Pause Live Streaming"},
        {"ButtonReset", {14, 256, 253, 18}, "Remove Unused Characters"},
        {"LabelVersionInfo", {14, 292, 250, 18}, "Version: 1.0.1.0"},
    };
    const std::vector<orhost::PlacedControl> placed = orhost::PlaceControls(*panel, orhost::DevicePanelBounds());
    // Must stop the test on a mismatch, because the loop below uses the index of placed on
    // expected as well.
    ASSERT_EQ(placed.size(), std::size(expected));
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(placed[i].region, expected[i].name) << "regions are added in the order of the layout table";
        EXPECT_EQ(placed[i].title, expected[i].name);
        EXPECT_EQ(placed[i].rect, expected[i].rect);
        ASSERT_NE(placed[i].control, nullptr);
        EXPECT_EQ(orhost::ReadControl(*placed[i].control).text, expected[i].shows);
    }
    // Index 1 is the MainLayout row. Comparing addresses shows that the panel's own member was
    // placed there, not another control with the same name.
    EXPECT_EQ(placed[1].control, &panel->mMainLayout);
    EXPECT_TRUE(placed[1].hasBorder);
    EXPECT_EQ(View("ButtonEnableBones").kind, orhost::ControlKind::CheckBox);
    EXPECT_EQ(View("ButtonEnableKeyEveryFrame").kind, orhost::ControlKind::CheckBox);
    EXPECT_EQ(View("ButtonPause").kind, orhost::ControlKind::Button);
}

// The settings are written before Init, which loads them. StreamBones, StreamUnlabeledMarkers and
// StripCharacterNameFromObjectName are left out on purpose in the data below, so their unchecked
// boxes show the defaults, while the two checked boxes show stored values.
TEST_F(DeviceLayoutTest, ShowsTheStoredSettingsAndReappliesTheAxisMapping)
{
    WriteSetting("HostAddress", "10.0.0.5");
    WriteSetting("HostPort", "9001");
    WriteSetting("AxisMapping", "1");
    WriteSetting("StreamMarkers", "1");
    WriteSetting("UnlabeledMarkerCount", "42");
    WriteSetting("UseTimecode", "1");
    ASSERT_TRUE(device->DeviceOperation(kOpInit));
    // Only the panel's SetAxisMapping(1) puts the mapping back into the file now.
    WriteSetting("AxisMapping", "0");
    ShowPanel();

    EXPECT_EQ(Setting("AxisMapping"), "1");
    const orhost::ControlView axis = View("mListAxisMapping");
    EXPECT_EQ(axis.items, (std::vector<std::string>{"Y-Up", "Z-Up"}));
    EXPECT_EQ(axis.selected, 1);
    EXPECT_EQ(axis.text, "Z-Up");
    // The entry carries the mapping value as its reference, here 1 for "Z-Up".
    EXPECT_EQ(In<FBList>("mListAxisMapping").Items.GetReferenceAt(1), 1);
    EXPECT_EQ(View("EditNetworkAddress").text, "10.0.0.5");
    EXPECT_EQ(View("EditNetworkPort").text, "9001");
    EXPECT_EQ(View("EditUnlabeledMarkerCount").text, "42");
    const std::map<std::string, bool> checked = {{"ButtonEnableBones", false},
                                                 {"ButtonEnableMarkers", true},
                                                 {"ButtonEnableUnlabeledMarkers", false},
                                                 {"ButtonEnableTimecode", true},
                                                 {"ButtonEnableStripCharName", false}};
    for (const auto& [region, on] : checked) EXPECT_EQ(View(region).checked, on) << region;
}

// The list has entries 0 and 1, so a stored 7 matches neither. The panel must not correct it:
// list, device and file keep 7 until the user picks an entry.
TEST_F(DeviceLayoutTest, AStoredMappingOutsideTheListIsLeftAsItIs)
{
    WriteSetting("AxisMapping", "7");
    InitAndShowPanel();
    EXPECT_EQ(View("mListAxisMapping").selected, 7);
    EXPECT_EQ(View("mListAxisMapping").text, "") << "no entry is shown as selected";
    EXPECT_EQ(Setting("AxisMapping"), "7");
    EXPECT_EQ(device->mAxisMapping, 7);

    // A real pick replaces the odd value in both places, so the list is still usable from this
    // state.
    ASSERT_TRUE(orhost::Pick(In<FBList>("mListAxisMapping"), 0));
    EXPECT_EQ(Setting("AxisMapping"), "0");
    EXPECT_EQ(device->mAxisMapping, 0);
}

// The mapping starts at 0, "Y-Up", so picking 1 first is a true change, and picking 0 then proves
// the way back.
TEST_F(DeviceLayoutTest, PickingACoordinateFrameSetsTheMapping)
{
    InitAndShowPanel();
    ASSERT_TRUE(orhost::Pick(In<FBList>("mListAxisMapping"), 1));
    EXPECT_EQ(device->mAxisMapping, 1);
    EXPECT_EQ(Setting("AxisMapping"), "1");
    EXPECT_EQ(View("mListAxisMapping").text, "Z-Up");
    ASSERT_TRUE(orhost::Pick(In<FBList>("mListAxisMapping"), 0));
    EXPECT_EQ(device->mAxisMapping, 0);
    EXPECT_EQ(Setting("AxisMapping"), "0");
}

// Ties a check box to its settings key and to the place where its value ends up.
struct SwitchCase {
    const char* region;
    const char* key;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. Five of
    // them ask the reader; the name stripping flag is read from the device itself.
    bool (*deviceValue)(const TrelmSimpleDeviceOptical&);
};

TEST_F(DeviceLayoutTest, EachSwitchClickedOffAndOnReachesTheDeviceAndTheFile)
{
    const SwitchCase cases[] = {
        {"ButtonEnableBones", "StreamBones",
         [](const TrelmSimpleDeviceOptical& d) { return d.mDataReader->IsSegmentDataEnabled(); }},
        {"ButtonEnableMarkers", "StreamMarkers",
         [](const TrelmSimpleDeviceOptical& d) { return d.mDataReader->IsMarkerDataEnabled(); }},
        {"ButtonEnableUnlabeledMarkers", "StreamUnlabeledMarkers",
         [](const TrelmSimpleDeviceOptical& d) { return d.mDataReader->IsUnlabeledMarkerDataEnabled(); }},
        {"ButtonEnableTimecode", "UseTimecode",
         [](const TrelmSimpleDeviceOptical& d) { return d.mDataReader->GetUseTimecode(); }},
        {"ButtonEnableStripCharName", "StripCharacterNameFromObjectName",
         [](const TrelmSimpleDeviceOptical& d) { return d.mStripCharacterName.load(); }},
        {"ButtonEnableKeyEveryFrame", "KeyEveryFrame",
         [](const TrelmSimpleDeviceOptical& d) { return d.mDataReader->GetKeyEveryFrame(); }},
    };
    // Done before Init so that each switch starts checked; the first click then turns it off and
    // the second turns it on.
    for (const SwitchCase& c : cases) WriteSetting(c.key, "1");
    InitAndShowPanel();
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.region);
        FBButton& button = In<FBButton>(c.region);
        ASSERT_EQ(button.State, 1);
        // The order follows the clicks: State goes from 1 to 0 with "0" in the file, then back to
        // 1 with "1".
        for (const bool on : {false, true}) {
            ASSERT_TRUE(orhost::Click(button));
            EXPECT_EQ(button.State, on ? 1 : 0);
            EXPECT_EQ(c.deviceValue(*device), on);
            EXPECT_EQ(Setting(c.key), on ? "1" : "0");
        }
    }
    // Each switch was last clicked on, so the panel's own flags must have followed the clicks too.
    EXPECT_TRUE(panel->mStreamBones && panel->mStreamMarkers && panel->mStreamUnlabeledMarkers);
}

// The typed text is read as a leading number and held between 0 and kMaxUnlabeledMarkerCount. "
// 17 slots" skips the spaces and stops after 17, "no digits" and "-3" both end at 0, and the
// number too long for 64 bits ends at 65536.
TEST_F(DeviceLayoutTest, TheCountEditStoresTheLeadingNumberAndShowsTheCountInForce)
{
    InitAndShowPanel();
    const struct {
        const char* typed;
        std::int64_t count;
        const char* shown;
    } cases[] = {
        {"250", 250, "250"},
        {"no digits", 0, "0"},
        {"  17 slots", 17, "17"},
        {"-3", 0, "0"},
        {"99999999999999999999999", TrelmSimpleDeviceOptical::kMaxUnlabeledMarkerCount, "65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(orhost::TypeText(In<FBEdit>("EditUnlabeledMarkerCount"), c.typed));
        EXPECT_EQ(device->mDataReader->mUnlabeledMarkerCount, c.count);
        // Edit and file show the count that was applied, not what was typed: after "-3" both read
        // "0".
        EXPECT_EQ(View("EditUnlabeledMarkerCount").text, c.shown);
        EXPECT_EQ(Setting("UnlabeledMarkerCount"), c.shown);
    }
}

TEST_F(DeviceLayoutTest, AddressAndPortEditsReachTheReaderAndTheFile)
{
    InitAndShowPanel();
    ASSERT_TRUE(orhost::TypeText(In<FBEdit>("EditNetworkAddress"), "mocap-stage.local"));
    ASSERT_TRUE(orhost::TypeText(In<FBEdit>("EditNetworkPort"), "8801"));
    EXPECT_EQ(device->mDataReader->GetHostAddress(), "mocap-stage.local");
    EXPECT_EQ(Setting("HostAddress"), "mocap-stage.local");
    EXPECT_EQ(Setting("HostPort"), "8801");
    EXPECT_EQ(View("EditNetworkPort").text, "8801");
}

TEST_F(DeviceLayoutTest, WithoutAReaderTheEditsShowEmptyTextAndStoreNothing)
{
    InitAndShowPanel();
    // From here on the device has no reader, while the panel and its edits remain.
    device->mDataReader.reset();
    for (const char* region : {"EditNetworkAddress", "EditNetworkPort", "EditUnlabeledMarkerCount"}) {
        // The host accepts the typing, yet the edit comes back empty because there is no reader to
        // take the value from.
        ASSERT_TRUE(orhost::TypeText(In<FBEdit>(region), "123"));
        EXPECT_EQ(View(region).text, "") << region;
    }
    // These are the values in force before the reader went away; "123" here would mean that an
    // edit had written to the file without a reader.
    EXPECT_EQ(Setting("HostAddress"), "localhost");
    EXPECT_EQ(Setting("HostPort"), "801");
    EXPECT_EQ(Setting("UnlabeledMarkerCount"), "100");
}

TEST_F(DeviceLayoutTest, PauseClicksToggleTheCaptionAndTheReader)
{
    InitAndShowPanel();
    // The pause button is enabled on idle and only for an online device, so both steps must come
    // before the click.
    device->Online = true;
    Idle();
    FBButton& pause = In<FBButton>("ButtonPause");
    ASSERT_TRUE(orhost::Click(pause));
    EXPECT_EQ(View("ButtonPause").text, "Resume Live Streaming");
    EXPECT_TRUE(device->mDataReader->GetLivePaused());
    EXPECT_TRUE(device->mLivePaused);
    EXPECT_EQ(pause.State, 0) << "a push button keeps its state";
    ASSERT_TRUE(orhost::Click(pause));
    EXPECT_EQ(View("ButtonPause").text, "Pause Live Streaming");
    EXPECT_FALSE(device->mDataReader->GetLivePaused());
    EXPECT_FALSE(device->mLivePaused);
}

TEST_F(DeviceLayoutTest, GoingOfflineReleasesAPauseAndStayingOnlineKeepsIt)
{
    InitAndShowPanel();
    device->Online = true;
    Idle();
    ASSERT_TRUE(orhost::Click(In<FBButton>("ButtonPause")));
    // Assigning the same value again must not be taken for going offline, which would release the
    // pause.
    device->Online = true;  // a status change while online
    EXPECT_EQ(View("ButtonPause").text, "Resume Live Streaming");
    EXPECT_TRUE(device->mDataReader->GetLivePaused());

    // Stop takes the device offline first (it then reports that a reader that never
    // connected could not disconnect).
    device->DeviceOperation(kOpStop);
    // The checks below mean something only if the stop did take the device offline, so the test
    // ends here otherwise.
    ASSERT_FALSE(device->Online);
    EXPECT_EQ(View("ButtonPause").text, "Pause Live Streaming");
    EXPECT_FALSE(device->mDataReader->GetLivePaused());
    EXPECT_FALSE(panel->mLivePaused);
}

// The pause is set before the panel exists, so no click or event can tell the panel about it; the
// caption must come from the device's state while the panel is built.
TEST_F(DeviceLayoutTest, APanelMadeWhilePausedOffersResume)
{
    ASSERT_TRUE(device->DeviceOperation(kOpInit));
    device->SetLivePaused(true);
    ShowPanel();
    EXPECT_EQ(View("ButtonPause").text, "Resume Live Streaming");
}

// Sets the device's state directly and lets one idle apply it. Three groups follow different
// rules: some controls need an unlocked device, some an online one, and some stay enabled
// throughout.
TEST_F(DeviceLayoutTest, IdleEnablesTheControlsAfterTheDeviceState)
{
    InitAndShowPanel();
    const char* lockable[] = {"ButtonEnableUnlabeledMarkers", "LabelUnlabeledMarkerCount", "EditUnlabeledMarkerCount",
                              "ButtonEnableTimecode", "ButtonEnableKeyEveryFrame"};
    const char* online[] = {"ButtonPause", "ButtonReset"};
    const char* always[] = {"EditNetworkAddress", "EditNetworkPort", "mListAxisMapping", "ButtonEnableBones",
                            "ButtonEnableMarkers"};
    // stripEnabled has its own column because it depends on two values: it is true only when the
    // device is neither locked nor started. In the fourth row the device is unlocked but started,
    // so the naming switch is disabled while the lockable group stays enabled.
    const struct {
        bool locked, online, started;
        bool stripEnabled;
    } cases[] = {
        {false, false, false, true}, {true, false, false, false},
        {false, true, false, true},  {false, true, true, false},  // a start has succeeded: the naming stays fixed
        {true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << " online " << c.online << " started " << c.started);
        device->Locked = c.locked;
        device->Online = c.online;
        device->mStreamStarted = c.started;
        Idle();
        for (const char* region : lockable) EXPECT_EQ(View(region).enabled, !c.locked) << region;
        for (const char* region : online) EXPECT_EQ(View(region).enabled, c.online) << region;
        for (const char* region : always) EXPECT_TRUE(View(region).enabled) << region;
        EXPECT_EQ(View("ButtonEnableStripCharName").enabled, c.stripEnabled);
    }
    // Disabled controls refuse the user.
    device->Online = false;
    Idle();
    EXPECT_FALSE(orhost::Click(In<FBButton>("ButtonPause")));
    EXPECT_FALSE(device->mLivePaused);
}

// The switch follows mStreamStarted at idle time, so each change of the flag needs its own Idle
// before the check.
TEST_F(DeviceLayoutTest, ARunningDeviceKeepsTheNamingSwitchDisabledUntilTheNextInit)
{
    InitAndShowPanel();
    device->mStreamStarted = true;
    Idle();
    EXPECT_FALSE(View("ButtonEnableStripCharName").enabled);
    ASSERT_TRUE(device->DeviceOperation(kOpInit));  // clears mStreamStarted
    Idle();
    EXPECT_TRUE(View("ButtonEnableStripCharName").enabled);
}

TEST_F(DeviceLayoutTest, TheFactoryRefusesWhatIsNoTrelmDeviceAndLeavesNothing)
{
    // The count is compared with this starting value after both refusals, so a panel left half
    // built by a failed creation would show up.
    const int before = orhost::LiveObjectCount("TrelmDeviceOpticalLayout");
    EXPECT_EQ(TrelmDeviceOpticalLayout::CreateForHost(nullptr, "", nullptr), nullptr);
    // A plain FBDevice has a valid handle but the wrong class, which tests a different refusal
    // from the null handle above. The fixture does not know this object, so the test deletes it.
    auto* other = new FBDevice("Other device");
    EXPECT_EQ(TrelmDeviceOpticalLayout::CreateForHost(nullptr, "", other->GetHIObject()), nullptr);
    other->FBDelete();
    EXPECT_EQ(orhost::LiveObjectCount("TrelmDeviceOpticalLayout"), before);
}

TEST_F(DeviceLayoutTest, DestroyingThePanelUnwiresItsHostEvents)
{
    ASSERT_TRUE(device->DeviceOperation(kOpInit));
    // Counted after Init and before the panel exists, so the later difference of one belongs to
    // the panel and not to the device.
    const int idleHandlers = FBSystem().OnUIIdle.GetCount();
    const int statusHandlers = device->OnStatusChange.GetCount();
    ShowPanel();
    EXPECT_EQ(FBSystem().OnUIIdle.GetCount(), idleHandlers + 1);
    EXPECT_EQ(device->OnStatusChange.GetCount(), statusHandlers + 1);
    panel->FBDelete();
    // Keeps TearDown from deleting the panel again.
    panel = nullptr;
    EXPECT_EQ(FBSystem().OnUIIdle.GetCount(), idleHandlers);
    EXPECT_EQ(device->OnStatusChange.GetCount(), statusHandlers);
    device->Online = false;  // would reach a deleted panel otherwise
    Idle();
}

}  // namespace
