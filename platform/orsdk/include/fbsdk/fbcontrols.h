// Panel controls and layouts: what a device panel is made of.
//
// A layout holds named regions. Each region's x, y, width and height is an offset plus an
// attachment to an edge of another region (or of the layout itself, for the empty region
// name); the host solves them to rectangles (FBLayout::Solve). A control is shown in the
// region it is set in; a layout set in a region lays out its own regions inside it.
//
//   layout.AddRegion("Label", "Label",
//       4, kFBAttachLeft, "", 1.0,   4, kFBAttachTop, "", 1.0,
//       100, kFBAttachNone, nullptr, 1.0,   18, kFBAttachNone, nullptr, 1.0);
//   layout.SetControl("Label", label);
//   label.Caption = "Server Address:";
//
// How the host solves an attachment (all values in panel pixels, y down):
//   - edge attachments (left, right, top, bottom, center) give the edge of the attached
//     region, or of the layout's own bounds for the empty name, times the multiplier, plus
//     the offset; for a width or height cell that value is where the region ends, and its
//     size is that end minus its start;
//   - size attachments (width, height) give the attached region's size times the
//     multiplier plus the offset;
//   - none: the offset is the absolute size (or position); the multiplier has nothing to
//     scale and is ignored.
// A name that is no region of the same layout (e.g. a device layout's "StandardParams",
// which this host does not offer) attaches to the layout's own bounds instead, as do
// attachments that would go round in a circle.
//
// Ownership: a layout never owns the controls set in it; they must outlive their region's
// use (a panel keeps its controls as members). Threads: every property is thread-safe;
// events fire on the thread that raises them, and the host raises the user's actions on
// its user-interface thread (orhost/panel_user.h).
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbdevice.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace FBSDK_API ORSDK2019 {

enum FBAttachType {
    kFBAttachLeft = 0,
    kFBAttachRight = 1,
    kFBAttachTop = 2,
    kFBAttachBottom = 3,
    kFBAttachWidth = 4,
    kFBAttachHeight = 5,
    kFBAttachCenter = 6,
    kFBAttachNone = 7
};
enum FBBorderStyle {
    kFBNoBorder = 0,
    kFBStandardBorder = 1,
    kFBEmbossBorder = 2,
    kFBEmbossSmoothBorder = 3,
    kFBEmbossEdgeSmoothBorder = 4,
    kFBEmbossSmoothEdgeBorder = 5,
    kFBHighlightBorder = 6,
    kFBPickingBorder = 7
};
enum FBButtonStyle {
    kFBPushButton = 0,
    kFBBitmapButton = 1,
    kFBRadioButton = 2,
    kFBCheckbox = 3,
    kFB2States = 4,
    kFBBitmap2States = 5
};

// A rectangle in panel pixels.
struct FBRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FBRect&) const = default;
};

class FBVisualComponent : public FBComponent {
public:
    static int TypeInfo;
    FBVisualComponent();
    const char* ClassName() const override { return "FBVisualComponent"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    // A disabled control is shown greyed and ignores the user; a hidden one is not shown.
    FBPropertyBool Enabled{true};
    FBPropertyBool Visible{true};
};

// A text list with one integer reference per entry, as list and tab controls hold.
//
//   list.Items.Add("Y-Up", 0);
//   std::intptr_t reference = list.Items.GetReferenceAt(list.ItemIndex);
class FBPropertyStringList {
public:
    // Appends an entry; returns its index.
    int Add(const char* text, std::intptr_t reference = 0);
    int GetCount() const;
    // A copy of the entry's text (the list may change on another thread); empty for an
    // index out of range.
    FBString GetAt(int index) const;
    // The entry's reference; 0 for an index out of range.
    std::intptr_t GetReferenceAt(int index) const;
    void Clear();

private:
    mutable std::mutex mMutex;
    std::vector<std::pair<std::string, std::intptr_t>> mItems;
};

class FBLabel : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBLabel"; }
    FBPropertyString Caption;
};

// A one-line text edit. OnChange fires once the user has committed a changed text (Enter
// or leaving the field, as a real edit does), not while typing and not when the plug-in
// sets Text.
class FBEdit : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBEdit"; }
    FBPropertyString Text;
    FBPropertyEvent OnChange;
};

// A drop-down list. OnChange fires when the user picks an entry other than the selected
// one; setting ItemIndex from code fires nothing. -1: nothing selected.
class FBList : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBList"; }
    FBPropertyStringList Items;
    FBPropertyInt ItemIndex{-1};
    FBPropertyEvent OnChange;
};

// A push button, or with Style kFBCheckbox a check box (State 1 on, 0 off). A user's click
// on a check box or two-state button toggles State before OnClick fires; a push button's
// State is left alone.
class FBButton : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBButton"; }
    FBPropertyString Caption;
    FBPropertyInt State;
    FBProperty<FBButtonStyle> Style{kFBPushButton};
    FBPropertyEvent OnClick;
};

// Tabs. OnChange fires when the user selects a tab (also the one selected, which shows its
// page again); ItemIndex is the selected tab, 0 with no tabs.
class FBTabPanel : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBTabPanel"; }
    FBPropertyStringList Items;
    FBPropertyInt ItemIndex{0};
    FBPropertyEvent OnChange;
};

// A container of named regions, each holding at most one control.
class FBLayout : public FBVisualComponent {
public:
    static int TypeInfo;
    FBLayout();
    ~FBLayout() override;
    const char* ClassName() const override { return "FBLayout"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    // Adds a region. An empty relative name attaches to this layout; with kFBAttachNone the
    // offset is an absolute size and relative is not used (may be null). False for a null
    // or empty name or a name this layout has already.
    // clang-format off  (one line per attachment)
    bool AddRegion(const char* name, const char* title, int x, FBAttachType xType, const char* xRelative,
                   double xMultiplier, int y, FBAttachType yType, const char* yRelative, double yMultiplier, int w,
                   FBAttachType wType, const char* wRelative, double wMultiplier, int h, FBAttachType hType,
                   const char* hRelative, double hMultiplier);
    // clang-format on
    // Shows control in the region, in place of what it held. False when there is no such
    // region or control is this layout.
    bool SetControl(const char* region, FBVisualComponent& control);
    // Draws a border round the region; the arguments are kept for the host's drawing.
    // False when there is no such region.
    bool SetBorder(const char* region, FBBorderStyle style, bool inSet, bool showTitle, int borderWidth, int spacing,
                   float maxAngle, int cornerRadius);

    // What the layout holds, as the host reads it (orsdk_host/host_side.h).
    struct Attachment {
        int offset = 0;
        FBAttachType type = kFBAttachNone;
        std::string relative;  // empty: the layout itself
        double multiplier = 1.0;
    };
    struct Border {
        FBBorderStyle style = kFBNoBorder;
        bool inSet = false;
        bool showTitle = false;
        int width = 0;
        int spacing = 0;
        float maxAngle = 0.0f;
        int cornerRadius = 0;
    };
    struct Region {
        std::string name;
        std::string title;
        Attachment x, y, w, h;
        FBVisualComponent* control = nullptr;
        bool hasBorder = false;
        Border border;
    };

private:
    friend class orsdk_host::HostSide;
    // The regions in the order they were added (copies).
    std::vector<Region> GetRegions() const;
    // A copy of the region of that name; false when there is none.
    bool GetRegion(const std::string& name, Region* region) const;
    // Solves every region to a rectangle inside bounds (the layout's own rectangle, in the
    // coordinates the result is given in); see the top of this file for the rules.
    std::map<std::string, FBRect> Solve(FBRect bounds) const;

    mutable std::mutex mMutex;
    std::vector<Region> mRegions;
};

// The panel the host shows for one device: a layout that knows its device. The host
// creates it through the class registered under ("UI_Associated_ClassName", the device's
// unique class name), passing the device's handle as the factory's data, and lays it out
// at orhost::kDevicePanelWidth x orhost::kDevicePanelHeight (orhost/panel_view.h).
class FBDeviceLayout : public FBLayout {
public:
    static int TypeInfo;
    explicit FBDeviceLayout(FBDevice* device);
    const char* ClassName() const override { return "FBDeviceLayout"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    FBDevice* GetDevice() const { return mDevice; }
    // The device shown by the panel (may be null); not owned.
    FBDevice* const& Device = mDevice;

private:
    FBDevice* mDevice;
};

}  // namespace ORSDK2019
