// The user's actions on panel controls, as the host's user-interface thread performs them.
#include "orhost/panel_user.h"
#include "orhost/host_side.h"

#include <algorithm>

namespace orhost {

using namespace ORSDK2019;

namespace {

bool Reachable(const FBVisualComponent& control) { return control.Enabled && control.Visible; }

}  // namespace

bool TypeText(FBEdit& edit, const std::string& text)
{
    if (!Reachable(edit)) return false;
    edit.Text = text;
    orhost::HostSide::Fire(edit.OnChange, edit.GetHIObject(), nullptr);
    return true;
}

bool Click(FBButton& button)
{
    if (!Reachable(button)) return false;
    const FBButtonStyle style = button.Style;
    if (style == kFBCheckbox || style == kFB2States || style == kFBBitmap2States)
        button.State = button.State != 0 ? 0 : 1;
    orhost::HostSide::Fire(button.OnClick, button.GetHIObject(), nullptr);
    return true;
}

bool Pick(FBList& list, int index)
{
    if (!Reachable(list) || index < 0 || index >= list.Items.GetCount()) return false;
    if (list.ItemIndex == index) return true;
    list.ItemIndex = index;
    orhost::HostSide::Fire(list.OnChange, list.GetHIObject(), nullptr);
    return true;
}

bool SelectTab(FBTabPanel& tabs, int index)
{
    const int pages = std::max(tabs.Items.GetCount(), 1);
    if (!Reachable(tabs) || index < 0 || index >= pages) return false;
    tabs.ItemIndex = index;
    orhost::HostSide::Fire(tabs.OnChange, tabs.GetHIObject(), nullptr);
    return true;
}

void PostUserAction(Host& host, FBComponent* panel, std::function<void()> action)
{
    // The host runs posted events and closes panels under the same scene lock, so a panel
    // found alive here stays alive while the action runs.
    HIObject handle = panel ? panel->GetHIObject() : nullptr;
    host.PostUIEvent([handle, action = std::move(action)] {
        if (FBGetFBObject(handle)) action();
    });
}

}  // namespace orhost
