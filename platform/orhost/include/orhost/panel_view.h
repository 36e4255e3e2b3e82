// The host's view of a shown panel: where each control stands at the panel's size, and
// what each control shows, so that orhost can draw it and tests can read it as a person
// reads the screen.
//
//   FBComponent* shown = *host.ShowDevicePanel(device);   // after checking it was shown
//   auto* panel = dynamic_cast<FBLayout*>(shown);
//   for (const orhost::PlacedControl& placed : orhost::PlaceControls(*panel, orhost::DevicePanelBounds()))
//       std::cout << placed.region << " " << placed.rect.x << "," << placed.rect.y << "\n";
//   auto* pause = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonPause"));
//   orhost::ControlView view = orhost::ReadControl(*pause);   // view.text, view.enabled
//
// Threads: safe from any thread (every value read is a thread-safe property); a panel must
// not be closed while another thread reads it.
#pragma once

#include "fbsdk/fbcontrols.h"

#include <string>
#include <vector>

namespace orhost {

// The size at which this host lays out a device panel: the device pane of the host's
// Navigator, which is wide enough for two columns of labelled fields.
inline constexpr int kDevicePanelWidth = 420;
inline constexpr int kDevicePanelHeight = 320;
inline ORSDK2019::FBRect DevicePanelBounds() { return {0, 0, kDevicePanelWidth, kDevicePanelHeight}; }

// One region of a panel with what it shows, in panel coordinates.
struct PlacedControl {
    std::string region;
    std::string title;
    std::string layoutPath;  // the regions of the layouts it sits in, "/"-joined; "" at the top
    ORSDK2019::FBRect rect;
    ORSDK2019::FBVisualComponent* control = nullptr;  // null for an empty region
    bool hasBorder = false;
};

// Every region of layout and of the layouts shown in its regions, depth first: a region
// before the regions of the layout it holds, each layout's regions in the order added.
std::vector<PlacedControl> PlaceControls(const ORSDK2019::FBLayout& layout, ORSDK2019::FBRect bounds);

// The control shown in the region of that name, in layout or any layout below it (the
// first found depth first); null when no such region holds a control.
ORSDK2019::FBVisualComponent* FindControl(const ORSDK2019::FBLayout& layout, const std::string& region);

enum class ControlKind { Label, Edit, List, Button, CheckBox, TabPanel, Layout, Other };

// What a control shows.
struct ControlView {
    ControlKind kind = ControlKind::Other;
    std::string text;                // caption (label, button) or text (edit); selected entry (list)
    std::vector<std::string> items;  // entries of a list or tab panel
    int selected = -1;               // ItemIndex of a list or tab panel
    bool checked = false;            // a check box's State is not 0
    bool enabled = true;
    bool visible = true;
};
ControlView ReadControl(const ORSDK2019::FBVisualComponent& control);

}  // namespace orhost
