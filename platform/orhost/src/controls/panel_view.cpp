// The host's view of a shown panel: placement of its controls and what each one shows.
#include "orhost/panel_view.h"
#include "orhost/host_side.h"

namespace orhost {

using namespace ORSDK2019;

namespace {

// Walks depth first: each region is added before the regions of a layout it shows. The path holds
// the names of the enclosing regions, so a region directly in the top layout has an empty path,
// one inside region A has "A", and one inside B within A has "A/B".
void PlaceInto(const FBLayout& layout, FBRect bounds, const std::string& path, std::vector<PlacedControl>& placed,
               int depth)
{
    // A layout shown inside itself (directly or further down) would never end.
    constexpr int kDeepestLayout = 32;
    // Depth starts at 0, so levels 0 to 32 are placed and level 33 adds nothing.
    if (depth > kDeepestLayout) return;
    const std::map<std::string, FBRect> rects = orhost::HostSide::Solve(layout, bounds);
    for (const FBLayout::Region& region : orhost::HostSide::GetRegions(layout)) {
        // at() throws when Solve gave no rectangle for the name, so Solve and GetRegions must
        // agree on the names.
        const FBRect rect = rects.at(region.name);
        placed.push_back({region.name, region.title, path, rect, region.control, region.hasBorder});
        // A region without a control gives null here too and is not entered.
        if (const auto* inner = dynamic_cast<const FBLayout*>(region.control))
            PlaceInto(*inner, rect, path.empty() ? region.name : path + "/" + region.name, placed, depth + 1);
    }
}

}  // namespace

std::vector<PlacedControl> PlaceControls(const FBLayout& layout, FBRect bounds)
{
    std::vector<PlacedControl> placed;
    PlaceInto(layout, bounds, "", placed, 0);
    return placed;
}

FBVisualComponent* FindControl(const FBLayout& layout, const std::string& region)
{
    // Positions do not matter for the search, so the bounds may be empty. The first match in
    // depth-first order wins; a matching region with no control is passed over.
    for (const PlacedControl& placed : PlaceControls(layout, {0, 0, 0, 0}))
        if (placed.region == region && placed.control) return placed.control;
    return nullptr;
}

// The first cast that succeeds decides the kind. A control of another class keeps the default kind
// and carries just its enabled and visible flags.
ControlView ReadControl(const FBVisualComponent& control)
{
    ControlView view;
    view.enabled = control.Enabled;
    view.visible = control.Visible;
    auto listItems = [&view](const FBPropertyStringList& items) {
        for (int i = 0; i < items.GetCount(); ++i) view.items.push_back(items.GetAt(i).str());
    };
    if (const auto* label = dynamic_cast<const FBLabel*>(&control)) {
        view.kind = ControlKind::Label;
        view.text = label->Caption.Get().str();
    } else if (const auto* edit = dynamic_cast<const FBEdit*>(&control)) {
        view.kind = ControlKind::Edit;
        view.text = edit->Text.Get().str();
    } else if (const auto* list = dynamic_cast<const FBList*>(&control)) {
        view.kind = ControlKind::List;
        listItems(list->Items);
        view.selected = list->ItemIndex;
        view.text = list->Items.GetAt(view.selected).str();
    } else if (const auto* button = dynamic_cast<const FBButton*>(&control)) {
        const FBButtonStyle style = button->Style;
        // A check box is an FBButton with a style, not a class of its own.
        view.kind = style == kFBCheckbox ? ControlKind::CheckBox : ControlKind::Button;
        view.text = button->Caption.Get().str();
        view.checked = button->State != 0;
    } else if (const auto* tabs = dynamic_cast<const FBTabPanel*>(&control)) {
        view.kind = ControlKind::TabPanel;
        listItems(tabs->Items);
        view.selected = tabs->ItemIndex;
    } else if (dynamic_cast<const FBLayout*>(&control)) {
        view.kind = ControlKind::Layout;
    }
    return view;
}

}  // namespace orhost
