// The panel's regions, its controls and their contents.
#include "layout/device_layout.h"

#include <string>

using namespace ORSDK2019;

namespace {

// One region whose x and y attach to edges, whose width is absolute and whose height is
// that of another region (or absolute when heightOf is null) - the shape of every region
// of the main layout.
// clang-format off  (argument lines are the x, y, width and height attachments)
void AddFieldRegion(FBLayout& layout, const char* name, int x, FBAttachType xType, const char* xRelative, int y,
                    FBAttachType yType, const char* yRelative, int width, double widthMultiplier, int height,
                    const char* heightOf)
{
    // With heightOf set, the height is that region's height times 1.0 plus the height argument:
    // EditNetworkAddress passes 0 and gets its label's 18. With a null heightOf, the height
    // argument is the whole height.
    layout.AddRegion(name, name, x, xType, xRelative, 1.0, y, yType, yRelative, 1.0, width, kFBAttachNone, nullptr,
                     widthMultiplier, height, heightOf ? kFBAttachHeight : kFBAttachNone, heightOf, 1.0);
}
// clang-format on

std::string VersionText()
{
    constexpr int kVersion[] = {1, 0, 1, 0};
    std::string text = "Version: ";
    for (std::size_t i = 0; i < std::size(kVersion); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(kVersion[i]);
    }
    return text;
}

}  // namespace

// Lays out the regions first, then puts the controls into them by name. A region is attached only
// to regions added before it, so moving or renaming one means checking the later lines that name
// it. FBCreate calls this before ConfigurePanel, which puts a border on "MainLayout".
void TrelmDeviceOpticalLayout::CreateRegions()
{
    // clang-format off
    AddRegion("TabPanel", "TabPanel",
              5, kFBAttachLeft, "StandardParams", 1.0,
              0, kFBAttachTop, "StandardParams", 1.0,
              0, kFBAttachRight, "", 1.0,
              25, kFBAttachNone, nullptr, 1.0);
    // The negative offsets pull the right and bottom edges inwards, leaving a margin of 5 on those
    // sides as the positive ones do on the left and top. The empty name stands for the enclosing
    // layout itself.
    AddRegion("MainLayout", "MainLayout",
              5, kFBAttachLeft, "TabPanel", 1.0,
              5, kFBAttachBottom, "TabPanel", 1.0,
              -5, kFBAttachRight, "TabPanel", 1.0,
              -5, kFBAttachBottom, "", 1.0);
    SetControl("TabPanel", mTabPanel);
    SetControl("MainLayout", mMainLayout);

    // From here on the regions belong to the nested layout, so their names are looked up there and
    // not among the panel's own regions.
    FBLayout& main = mMainLayout;
    // The top row spans y 4 to 22. Its height of 18 is handed down, region by region, to every row
    // from the coordinate frame on.
    AddFieldRegion(main, "LabelNetworkAddress", 4, kFBAttachLeft, "", 4, kFBAttachTop, "", 100, 1.0, 18, nullptr);
    // Starts 4 past the label's right edge: 4 + 100 + 4 = 108, which makes the second column.
    AddFieldRegion(main, "EditNetworkAddress", 4, kFBAttachRight, "LabelNetworkAddress",
                   0, kFBAttachTop, "LabelNetworkAddress", 150, 1.0, 0, "LabelNetworkAddress");
    // The port row has its own absolute height of 18, so a change of row height has to be made
    // both here and in LabelNetworkAddress.
    AddFieldRegion(main, "LabelNetworkPort", 4, kFBAttachLeft, "",
                   4, kFBAttachBottom, "LabelNetworkAddress", 100, 1.0, 18, nullptr);
    AddFieldRegion(main, "EditNetworkPort", 4, kFBAttachRight, "LabelNetworkPort",
                   0, kFBAttachTop, "LabelNetworkPort", 150, 1.0, 0, "LabelNetworkPort");
    AddFieldRegion(main, "mLabelAxisMapping", 4, kFBAttachLeft, "",
                   4, kFBAttachBottom, "LabelNetworkPort", 100, 1.0, 0, "LabelNetworkAddress");
    AddFieldRegion(main, "mListAxisMapping", 4, kFBAttachRight, "mLabelAxisMapping",
                   0, kFBAttachTop, "mLabelAxisMapping", 150, 1.0, 0, "mLabelAxisMapping");
    AddFieldRegion(main, "ButtonEnableBones", 4, kFBAttachLeft, "",
                   4, kFBAttachBottom, "mLabelAxisMapping", 100, 1.0, 0, "mListAxisMapping");
    // Takes its left edge from EditNetworkPort, x 108, and its top from the bones check box, so
    // the two check boxes share a row.
    AddFieldRegion(main, "ButtonEnableMarkers", 0, kFBAttachLeft, "EditNetworkPort",
                   0, kFBAttachTop, "ButtonEnableBones", 150, 1.0, 0, "ButtonEnableBones");
    AddFieldRegion(main, "ButtonEnableUnlabeledMarkers", 4, kFBAttachLeft, "",
                   4, kFBAttachBottom, "ButtonEnableBones", 250, 2.0, 0, "ButtonEnableBones");
    AddFieldRegion(main, "LabelUnlabeledMarkerCount", 25, kFBAttachLeft, "",
                   4, kFBAttachBottom, "ButtonEnableUnlabeledMarkers", 100, 1.0, 0, "ButtonEnableUnlabeledMarkers");
    // Gets its x from ButtonEnableMarkers, which has it from EditNetworkPort, so the second column
    // moves as one.
    AddFieldRegion(main, "EditUnlabeledMarkerCount", 0, kFBAttachLeft, "ButtonEnableMarkers",
                   0, kFBAttachTop, "LabelUnlabeledMarkerCount", 150, 1.0, 0, "LabelUnlabeledMarkerCount");
    AddFieldRegion(main, "ButtonEnableStripCharName", 4, kFBAttachLeft, "",
                   4, kFBAttachBottom, "LabelUnlabeledMarkerCount", 250, 1.0, 0, "LabelUnlabeledMarkerCount");
    // An offset of 0 sets this row directly under the one above. With rows of 18, the name switch
    // ends at y 154, this one at 172 and the key switch at 190.
    AddFieldRegion(main, "ButtonEnableTimecode", 4, kFBAttachLeft, "",
                   0, kFBAttachBottom, "ButtonEnableStripCharName", 150, 1.0, 0, "ButtonEnableStripCharName");
    AddFieldRegion(main, "ButtonEnableKeyEveryFrame", 4, kFBAttachLeft, "",
                   0, kFBAttachBottom, "ButtonEnableTimecode", 150, 1.0, 0, "ButtonEnableTimecode");
    // A gap of 9 sets the two command buttons apart from the switches: this one starts at 190 + 9
    // = 199, the next at 217 + 9 = 226.
    AddFieldRegion(main, "ButtonPause", 4, kFBAttachLeft, "",
                   9, kFBAttachBottom, "ButtonEnableKeyEveryFrame", 253, 1.0, 0, "ButtonEnableKeyEveryFrame");
    AddFieldRegion(main, "ButtonReset", 4, kFBAttachLeft, "",
                   9, kFBAttachBottom, "ButtonPause", 253, 1.0, 0, "ButtonPause");
    AddFieldRegion(main, "LabelVersionInfo", 4, kFBAttachLeft, "",
                   18, kFBAttachBottom, "ButtonReset", 250, 2.0, 0, "ButtonReset");

    // Each name must be spelled exactly as in its AddFieldRegion call, including the two that
    // begin with "mL".
    main.SetControl("LabelNetworkAddress", mLabelNetworkAddress);
    main.SetControl("EditNetworkAddress", mEditNetworkAddress);
    main.SetControl("LabelNetworkPort", mLabelNetworkPort);
    main.SetControl("EditNetworkPort", mEditNetworkPort);
    main.SetControl("mListAxisMapping", mListAxisMapping);
    main.SetControl("mLabelAxisMapping", mLabelAxisMapping);
    main.SetControl("ButtonEnableBones", mButtonEnableBones);
    main.SetControl("ButtonEnableMarkers", mButtonEnableMarkers);
    main.SetControl("ButtonEnableUnlabeledMarkers", mButtonEnableUnlabeledMarkers);
    main.SetControl("LabelUnlabeledMarkerCount", mLabelUnlabeledMarkerCount);
    main.SetControl("EditUnlabeledMarkerCount", mEditUnlabeledMarkerCount);
    main.SetControl("ButtonEnableTimecode", mButtonEnableTimecode);
    main.SetControl("ButtonEnableStripCharName", mButtonEnableStripCharName);
    main.SetControl("ButtonEnableKeyEveryFrame", mButtonEnableKeyEveryFrame);
    main.SetControl("ButtonPause", mButtonPause);
    // The region laid out below the pause button is the remove-unused-characters button's:
    // without it the command would be set up but out of the user's reach.
    main.SetControl("ButtonReset", mButtonRemoveUnusedCharacters);
    main.SetControl("LabelVersionInfo", mLabelVersionInfo);
    // clang-format on
}

void TrelmDeviceOpticalLayout::ConfigurePanel()
{
    SetBorder("MainLayout", kFBStandardBorder, false, true, 1, 0, 90.0f, 0);
    mTabPanel.OnChange.Add(this, &TrelmDeviceOpticalLayout::OnTabChange);
    FillControls();
}

// Needs mDevice, which FBCreate sets beforehand. Each control gets its starting value before its
// handler is attached, so filling the panel cannot be taken for a user's edit. Run it once per
// panel: a second run would add the list entries and the handlers again.
void TrelmDeviceOpticalLayout::FillControls()
{
    mLabelNetworkAddress.Caption = "Server Address:";
    mEditNetworkAddress.Text = mDevice->GetHostAddress();
    mEditNetworkAddress.OnChange.Add(this, &TrelmDeviceOpticalLayout::OnServerAddressChange);

    mLabelNetworkPort.Caption = "Port:";
    mEditNetworkPort.Text = mDevice->GetHostPort();
    mEditNetworkPort.OnChange.Add(this, &TrelmDeviceOpticalLayout::OnServerPortChange);

    mLabelAxisMapping.Caption = "Coordinate Frame:";
    // The second argument is the reference, the mapping value that is sent to the device. The
    // stored mapping is also used directly as the list index, so an entry's position and reference
    // must stay equal: Y-Up 0 at index 0, Z-Up 1 at index 1.
    mListAxisMapping.Items.Add("Y-Up", 0);
    mListAxisMapping.Items.Add("Z-Up", 1);
    mListAxisMapping.ItemIndex = mDevice->mAxisMapping;
    mListAxisMapping.OnChange.Add(this, &TrelmDeviceOpticalLayout::OnAxisMappingChange);

    auto checkBox = [this](FBButton& button, bool on, const char* caption,
                           void (TrelmDeviceOpticalLayout::*handler)(HISender, HKEvent)) {
        // The click handlers read the switch back as State != 0, the reverse of this conversion.
        button.State = on ? 1 : 0;
        button.Caption = caption;
        button.Style = kFBCheckbox;
        button.OnClick.Add(this, handler);
    };
    checkBox(mButtonEnableBones, mDevice->mStreamBones, "Stream Bones", &TrelmDeviceOpticalLayout::OnStreamBonesClick);
    checkBox(mButtonEnableMarkers, mDevice->mStreamMarkers, "Stream Labeled Markers",
             &TrelmDeviceOpticalLayout::OnStreamMarkersClick);
    checkBox(mButtonEnableUnlabeledMarkers, mDevice->mStreamUnlabeledMarkers, "Stream Unlabeled Markers",
             &TrelmDeviceOpticalLayout::OnStreamUnlabeledMarkersClick);

    mLabelUnlabeledMarkerCount.Caption = "Marker Count:";
    mEditUnlabeledMarkerCount.Text = mDevice->GetUnlabeledMarkerCount();
    mEditUnlabeledMarkerCount.OnChange.Add(this, &TrelmDeviceOpticalLayout::OnMarkerCountChange);

    // The panel keeps no copy of this switch or the next two. Their handlers pass the button's
    // state straight to the device, and ApplyPanelState leaves them alone.
    checkBox(mButtonEnableStripCharName, mDevice->mStripCharacterName, "Remove Character Name from Object Name",
             &TrelmDeviceOpticalLayout::OnStripCharacterNameClick);
    checkBox(mButtonEnableTimecode, mDevice->mUseTimecode, "Use Timecode",
             &TrelmDeviceOpticalLayout::OnUseTimecodeClick);
    checkBox(mButtonEnableKeyEveryFrame, mDevice->mKeyEveryFrame, "Key Every Frame",
             &TrelmDeviceOpticalLayout::OnKeyEveryFrameClick);

    {
        // The caption and mLivePaused are guarded as a pair, because a status change may arrive on
        // another thread. Only the caption is set here; the device needs no call, as the pause
        // state was copied from it.
        std::lock_guard lock(mPauseMutex);
        mButtonPause.Caption = mLivePaused ? "Resume Live Streaming" : "Pause Live Streaming";
    }
    mButtonPause.OnClick.Add(this, &TrelmDeviceOpticalLayout::OnPauseClick);

    mButtonRemoveUnusedCharacters.Caption = "Remove Unused Characters";
    mButtonRemoveUnusedCharacters.OnClick.Add(this, &TrelmDeviceOpticalLayout::OnRemoveUnusedCharactersClick);

    mLabelVersionInfo.Caption = VersionText();
}

// Writes the panel's copies into the controls, then sends the selected mapping to the device.
// FBCreate runs it after the controls are filled, and the switch, mapping and marker count
// handlers run it after their edit, so a click on "Stream Bones" also sends the current mapping
// again.
void TrelmDeviceOpticalLayout::ApplyPanelState()
{
    // The copies win over what the buttons show, so a stream handler has to update its copy before
    // calling this, or the user's click would be undone.
    mButtonEnableBones.State = mStreamBones ? 1 : 0;
    mButtonEnableMarkers.State = mStreamMarkers ? 1 : 0;
    mButtonEnableUnlabeledMarkers.State = mStreamUnlabeledMarkers ? 1 : 0;
    mListAxisMapping.ItemIndex = mAxisMapping;
    // A stored mapping that names no entry (e.g. "7", which the reader treats as Z-up)
    // shows no entry; re-applying a list entry's reference here would overwrite the
    // user's setting merely because the panel was opened.
    const int selected = mListAxisMapping.ItemIndex;
    // With two entries only 0 and 1 pass, so neither -1 nor 7 reaches GetReferenceAt. For a stored
    // 1, index 1 has reference 1 and the device gets back the value it already had.
    if (selected >= 0 && selected < mListAxisMapping.Items.GetCount())
        mDevice->SetAxisMapping(static_cast<int>(mListAxisMapping.Items.GetReferenceAt(selected)));
}
