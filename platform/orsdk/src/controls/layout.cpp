// Layouts: named regions with attachments, the controls set in them, and device panels.
#include "fbsdk/fbcontrols.h"

#include <algorithm>

namespace ORSDK2019 {
namespace {

// Keeps a layout's named regions in the order they were added, each with four attachments, a
// control and a border. AddRegion has to come first: SetControl and SetBorder look the region up
// by name and return false when it is not there. Relative names are stored unchecked, so a region
// may refer to one added later; they are resolved only when the layout is solved.
FBLayout::Attachment MakeAttachment(int offset, FBAttachType type, const char* relative, double multiplier)
{
    FBLayout::Attachment attachment;
    attachment.offset = offset;
    attachment.type = type;
    // With none there is nothing to attach to, whatever name the caller passed.
    if (type != kFBAttachNone && relative) attachment.relative = relative;
    attachment.multiplier = multiplier;
    return attachment;
}

}  // namespace

FBLayout::FBLayout() = default;
FBLayout::~FBLayout() = default;

bool FBLayout::Is(int typeId) const { return typeId == FBLayout::TypeInfo || FBVisualComponent::Is(typeId); }

// clang-format off  (one line per attachment)
bool FBLayout::AddRegion(const char* name, const char* title, int x, FBAttachType xType, const char* xRelative,
                         double xMultiplier, int y, FBAttachType yType, const char* yRelative, double yMultiplier,
                         int w, FBAttachType wType, const char* wRelative, double wMultiplier, int h,
                         FBAttachType hType, const char* hRelative, double hMultiplier)
// clang-format on
{
    // An empty name is refused because an empty relative name stands for the layout itself when
    // the regions are solved.
    if (!name || !*name) return false;
    std::lock_guard lock(mMutex);
    // Names stay unique, as the lookups here stop at the first match; a repeated name returns
    // false and leaves the first region as it was.
    for (const Region& region : mRegions)
        if (region.name == name) return false;
    Region region;
    region.name = name;
    region.title = title ? title : "";
    region.x = MakeAttachment(x, xType, xRelative, xMultiplier);
    region.y = MakeAttachment(y, yType, yRelative, yMultiplier);
    region.w = MakeAttachment(w, wType, wRelative, wMultiplier);
    region.h = MakeAttachment(h, hType, hRelative, hMultiplier);
    mRegions.push_back(std::move(region));
    return true;
}

bool FBLayout::SetControl(const char* region, FBVisualComponent& control)
{
    if (!region || &control == this) return false;
    std::lock_guard lock(mMutex);
    auto found = std::find_if(mRegions.begin(), mRegions.end(), [&](const Region& r) { return r.name == region; });
    if (found == mRegions.end()) return false;
    // Only the address is kept, and copies of the region carry it too; a second call replaces the
    // control.
    found->control = &control;
    return true;
}

bool FBLayout::SetBorder(const char* region, FBBorderStyle style, bool inSet, bool showTitle, int borderWidth,
                         int spacing, float maxAngle, int cornerRadius)
{
    if (!region) return false;
    std::lock_guard lock(mMutex);
    auto found = std::find_if(mRegions.begin(), mRegions.end(), [&](const Region& r) { return r.name == region; });
    if (found == mRegions.end()) return false;
    // kFBNoBorder turns the flag off, but the other values are still stored.
    found->hasBorder = style != kFBNoBorder;
    found->border = {style, inSet, showTitle, borderWidth, spacing, maxAngle, cornerRadius};
    return true;
}

std::vector<FBLayout::Region> FBLayout::GetRegions() const
{
    // The lock covers the copying, so the caller can walk the result while other threads add
    // regions.
    std::lock_guard lock(mMutex);
    return mRegions;
}

bool FBLayout::GetRegion(const std::string& name, Region* region) const
{
    std::lock_guard lock(mMutex);
    for (const Region& candidate : mRegions) {
        if (candidate.name != name) continue;
        // A null region makes this a plain test for the name; on a miss *region is left untouched.
        if (region) *region = candidate;
        return true;
    }
    return false;
}

FBDeviceLayout::FBDeviceLayout(FBDevice* device) : mDevice(device) {}

bool FBDeviceLayout::Is(int typeId) const { return typeId == FBDeviceLayout::TypeInfo || FBLayout::Is(typeId); }

}  // namespace ORSDK2019
