// Panel controls and layouts.
//
// A layout holds named regions. Each region's x, y, width and height is an offset plus an
// attachment to an edge of another region (or of the layout itself, for the empty region
// name); the host solves them to rectangles. A control is shown in the region it is set in.
//
//   layout.AddRegion("Label", "Label",
//       4, kFBAttachLeft, "", 1.0,   4, kFBAttachTop, "", 1.0,
//       100, kFBAttachNone, nullptr, 1.0,   18, kFBAttachNone, nullptr, 1.0);
//   layout.SetControl("Label", label);
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbdevice.h"

#include <map>
#include <memory>
#include <string>

namespace ORSDK2019 {

enum FBAttachType { kFBAttachLeft = 0, kFBAttachRight = 1, kFBAttachTop = 2, kFBAttachBottom = 3, kFBAttachWidth = 4, kFBAttachHeight = 5, kFBAttachCenter = 6, kFBAttachNone = 7 };
enum FBBorderStyle { kFBNoBorder = 0, kFBStandardBorder = 1, kFBEmbossBorder = 2, kFBEmbossSmoothBorder = 3, kFBEmbossEdgeSmoothBorder = 4, kFBEmbossSmoothEdgeBorder = 5, kFBHighlightBorder = 6, kFBPickingBorder = 7 };
enum FBButtonStyle { kFBPushButton = 0, kFBBitmapButton = 1, kFBRadioButton = 2, kFBCheckbox = 3, kFB2States = 4, kFBBitmap2States = 5 };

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

    FBPropertyBool Enabled;
    FBPropertyBool Visible;
};

// A text list with one integer reference per entry.
class FBPropertyStringList {
public:
    int Add(const char* text, std::intptr_t reference = 0);
    int GetCount() const;
    const char* GetAt(int index) const;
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

// A one-line text edit; OnChange fires when the user has changed the text.
class FBEdit : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBEdit"; }
    FBPropertyString Text;
    FBPropertyEvent OnChange;
};

// A drop-down list; OnChange fires when the user picks an entry.
class FBList : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBList"; }
    FBPropertyStringList Items;
    FBPropertyInt ItemIndex{-1};
    FBPropertyEvent OnChange;
};

// A push button or check box (style kFBCheckbox; State 1 on, 0 off). A click on a check box
// toggles State before OnClick fires.
class FBButton : public FBVisualComponent {
public:
    const char* ClassName() const override { return "FBButton"; }
    FBPropertyString Caption;
    FBPropertyInt State;
    FBProperty<FBButtonStyle> Style{kFBPushButton};
    FBPropertyEvent OnClick;
};

// Tabs; OnChange fires when the user selects a tab.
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
    // offset is an absolute size and relative is not used (may be null). False when a
    // region of that name exists.
    bool AddRegion(const char* name, const char* title,
                   int x, FBAttachType xType, const char* xRelative, double xMultiplier,
                   int y, FBAttachType yType, const char* yRelative, double yMultiplier,
                   int w, FBAttachType wType, const char* wRelative, double wMultiplier,
                   int h, FBAttachType hType, const char* hRelative, double hMultiplier);
    bool SetControl(const char* region, FBVisualComponent& control);
    bool SetBorder(const char* region, FBBorderStyle style, bool inSet, bool showTitle,
                   int borderWidth, int spacing, float maxAngle, int cornerRadius);

    // Host side: what the layout holds.
    struct Attachment {
        int offset;
        FBAttachType type;
        std::string relative;
        double multiplier;
    };
    struct Region {
        std::string name;
        std::string title;
        Attachment x, y, w, h;
        FBVisualComponent* control = nullptr;
        bool hasBorder = false;
        FBBorderStyle borderStyle = kFBNoBorder;
    };
    std::vector<Region> GetRegions() const;
    // Solves every region to a rectangle inside the given bounds of this layout; a region
    // whose attachments name a region that does not exist attaches to the layout instead.
    std::map<std::string, FBRect> Solve(FBRect bounds) const;

private:
    mutable std::mutex mMutex;
    std::vector<Region> mRegions;
};

// The panel the host shows for one device.
class FBDeviceLayout : public FBLayout {
public:
    static int TypeInfo;
    explicit FBDeviceLayout(FBDevice* device);
    const char* ClassName() const override { return "FBDeviceLayout"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    FBDevice* GetDevice() const { return mDevice; }
    // The device shown by the panel.
    FBDevice* const& Device = mDevice;

private:
    FBDevice* mDevice;
};

}  // namespace ORSDK2019
