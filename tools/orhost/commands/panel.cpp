// orhost panel [--server HOST:PORT] [--act ACTION]... [--png FILE]: add the device, Init
// (and Start against the server), show its panel, act on it as the user would, and print
// (and draw) every control as it stands.
#include "command_registry.h"
#include "session.h"

#include "orhost/config_dir.h"
#include "orhost/panel_user.h"
#include "orhost/panel_view.h"
#include "orhost_render/panel_picture.h"

#include <fbsdk/fbfiles.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <memory>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;

struct PanelOptions {
    std::string server;
    std::string png;
    int width = kDevicePanelWidth;
    int height = kDevicePanelHeight;
    double scale = 1.0;
    bool outline = false;
    std::vector<std::string> actions;
};

// The switch has no default, so a compiler can warn when a new kind is added without a name. Other
// leaves the switch and gets the general word at the end.
const char* KindName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Label: return "label";
    case ControlKind::Edit: return "edit";
    case ControlKind::List: return "list";
    case ControlKind::Button: return "button";
    case ControlKind::CheckBox: return "check box";
    case ControlKind::TabPanel: return "tabs";
    case ControlKind::Layout: return "layout";
    case ControlKind::Other: break;
    }
    return "control";
}

// One user action, "click:REGION", "type:REGION=TEXT", "pick:REGION=INDEX" or
// "tab:INDEX", done on the host's user-interface thread, or why it cannot be done.
Result Act(Host& host, FBLayout& panel, const std::string& action)
{
    // Only the first colon and the first equals sign divide the action, so a text may hold more of
    // both: "type:Edit1=a:b=c" gives the verb "type", the region "Edit1" and the value "a:b=c".
    const auto colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : action.substr(colon + 1);
    const auto equals = rest.find('=');
    // Without an equals sign the position is npos and the whole rest is the region, as in
    // "click:Edit1". The position is kept because an empty value alone cannot tell "type:Edit1="
    // from "type:Edit1".
    const std::string region = rest.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : rest.substr(equals + 1);

    // Handled before the region lookup, since what follows the colon is an index here and not a
    // region.
    if (verb == "tab") {
        auto* tabs = dynamic_cast<FBTabPanel*>(FindControl(panel, "TabPanel"));
        if (!tabs) return Result::Failure("the panel has no tab panel");
        int index = 0;
        try {
            // stoi throws when the text does not begin with a number or the number does not fit an
            // int; both end in the message below.
            index = std::stoi(rest);
        } catch (const std::exception&) {
            return Result::Failure("tab wants an index: tab:0");
        }
        // The lambda holds copies of the pointer and the index, because it runs on another thread
        // and must not refer to this function's locals. The control itself has to live until then.
        PostUserAction(host, &panel, [tabs, index] { SelectTab(*tabs, index); });
        return Result::Success();
    }
    FBVisualComponent* control = FindControl(panel, region);
    if (!control) return Result::Failure("no control in a region named \"" + region + "\"");
    if (verb == "click") {
        // The cast gives null when the control is of another kind, so a wrong region is refused
        // before anything is posted.
        auto* button = dynamic_cast<FBButton*>(control);
        if (!button) return Result::Failure("\"" + region + "\" is no button");
        PostUserAction(host, &panel, [button] { Click(*button); });
    } else if (verb == "type") {
        auto* edit = dynamic_cast<FBEdit*>(control);
        // The equals sign is required but the text after it may be empty: "type:Edit1=" clears the
        // edit.
        if (!edit || equals == std::string::npos)
            return Result::Failure("type wants an edit and a text: type:REGION=TEXT");
        PostUserAction(host, &panel, [edit, value] { TypeText(*edit, value); });
    } else if (verb == "pick") {
        auto* list = dynamic_cast<FBList*>(control);
        int index = 0;
        try {
            index = std::stoi(value);
        } catch (const std::exception&) {
            // Treats a bad index like a wrong control, so that one message covers both.
            list = nullptr;
        }
        if (!list) return Result::Failure("pick wants a list and an index: pick:REGION=INDEX");
        // The pick runs later on the user-interface thread, which cannot answer back: check here.
        if (const int entries = list->Items.GetCount(); index < 0 || index >= entries) {
            // With 3 entries an index of 3 is answered with "has 3 entries (0 to 2); 3 names
            // none". For an empty list the range in brackets is left out, as it would read 0 to
            // -1.
            return Result::Failure("\"" + region + "\" has " + std::to_string(entries) + " entries" +
                                   (entries > 0 ? " (0 to " + std::to_string(entries - 1) + ")" : std::string()) +
                                   "; " + std::to_string(index) + " names none");
        }
        PostUserAction(host, &panel, [list, index] { Pick(*list, index); });
    } else {
        return Result::Failure("unknown action \"" + verb + "\" (click, type, pick, tab)");
    }
    host.UIIdle();
    return Result::Success();
}

// The changes the actions made that the settings file does not hold (its writes failed),
// as "KEY=VALUE" texts by file; empty when every one was stored.
std::map<std::string, std::vector<std::string>> UnstoredChanges()
{
    std::map<std::string, std::vector<std::string>> unstored;
    for (const UnstoredSetting& setting : TakeUnstoredSettings()) {
        // Opens the file again to compare with what it really holds. A write that failed at first
        // may have been made good by a later one, so only a key that is absent or has another
        // value is reported.
        FBConfigFile file(setting.file.c_str());
        const char* stored = file.Get(setting.section.c_str(), setting.key.c_str(), nullptr);
        if (!stored || setting.value != stored) unstored[setting.file].push_back(setting.key + "=" + setting.value);
    }
    return unstored;
}

// Writes one line per region: its name, then position and size within bounds, then the control's
// state. The widths only pad and never cut, so a name longer than 30 characters pushes the rest of
// its line to the right.
void PrintControls(const FBLayout& panel, FBRect bounds, std::ostream& out)
{
    for (const PlacedControl& placed : PlaceControls(panel, bounds)) {
        out << std::left << std::setw(30) << placed.region << std::right << std::setw(4) << placed.rect.x << ","
            << std::setw(4) << placed.rect.y << " " << std::setw(4) << placed.rect.w << "x" << std::setw(3)
            << placed.rect.h << "  ";
        // A region without a control is listed all the same, so that gaps in the layout can be
        // seen.
        if (!placed.control) {
            out << "(empty)\n";
            continue;
        }
        const ControlView view = ReadControl(*placed.control);
        out << KindName(view.kind);
        if (view.kind == ControlKind::CheckBox) out << (view.checked ? " [x]" : " [ ]");
        if (!view.text.empty()) out << " \"" << view.text << "\"";
        if (view.kind == ControlKind::List) {
            out << " of";
            for (const std::string& item : view.items) out << " \"" << item << "\"";
        }
        if (!view.enabled) out << " (disabled)";
        if (!view.visible) out << " (hidden)";
        out << "\n";
    }
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<PanelOptions>();
    command.add_option("--server", options->server, "Start the device against this server first (HOST:PORT)");
    command.add_option("--png", options->png, "Draw the panel into this PNG file");
    command.add_option("--width", options->width, "Panel width in pixels")->check(CLI::Range(1, 8192));
    command.add_option("--height", options->height, "Panel height in pixels")->check(CLI::Range(1, 8192));
    command.add_option("--scale", options->scale, "Picture pixels per panel pixel")->check(CLI::Range(0.25, 8.0));
    command.add_flag("--outline", options->outline, "Outline every region of the picture with its name");
    command.add_option("--act", options->actions,
                       "User action before the panel is shown, in order: click:REGION, type:REGION=TEXT, "
                       "pick:REGION=INDEX, tab:INDEX");
    command.footer(
        "Exit codes: 0 the panel was shown (and drawn); 1 --server could not be stored in the settings "
        "(then nothing is started), a change an --act made could not be stored (the panel is still shown), "
        "the panel could not be shown or the picture not written; 2 a wrong option or --act.");
    return [options, &global] {
        auto [host, device, startExitCode] = StartDeviceCommand(global, options->server);
        if (!device) return startExitCode;
        TextWatcher texts(device, std::cout);
        // Without --server the device is initialised but not started. A failed start is only
        // reported: the panel is still shown, as a user would see it then.
        if (!options->server.empty() && !host->DeviceOperation(device, kOpStart)) SayStartFailed(device);
        texts.Show();

        const Expected<FBComponent*> shown = host->ShowDevicePanel(device);
        // Both a failed call and a component that is no layout end up as null here; the message
        // below asks shown again to tell the two apart.
        auto* panel = dynamic_cast<FBLayout*>(shown.ValueOr(nullptr));
        if (!panel) {
            std::cerr << "orhost: " << (shown ? "the device's panel is no layout" : shown.message) << "\n";
            return 1;
        }
        host->UIIdle();
        TakeUnstoredSettings();  // the device's own write-backs at Init and Start change nothing
        // The actions run in the order given. The first that cannot be done ends the command with
        // 2, before the controls are printed or drawn; those before it have already been carried
        // out.
        for (const std::string& action : options->actions) {
            if (Result acted = Act(*host, *panel, action); !acted) {
                std::cerr << "orhost: --act " << action << ": " << acted.message << "\n";
                return 2;
            }
        }
        texts.Show();
        // A change the panel shows but the file lacks would be gone at the next host.
        int exitCode = 0;
        for (const auto& [file, changes] : UnstoredChanges()) {
            std::cerr << "orhost: the panel's change" << (changes.size() > 1 ? "s " : " ");
            for (std::size_t i = 0; i < changes.size(); ++i) std::cerr << (i > 0 ? ", " : "") << changes[i];
            std::cerr << " could not be stored in '" << file
                      << "' (the warnings above say why): it holds for this run only, and the next host reads what "
                         "the file holds. Make room on that disk, or give another --config-dir.\n";
            // Only the exit code remembers this: the panel is still printed and drawn below, with
            // the change in it.
            exitCode = 1;
        }

        // The same bounds serve the printed list and the picture, so positions agree between them.
        // With --scale 2 a control printed at x 10 is drawn from picture pixel 20.
        const FBRect bounds{0, 0, options->width, options->height};
        PrintControls(*panel, bounds, std::cout);
        if (!options->png.empty()) {
            render::PanelPictureOptions picture;
            picture.scale = options->scale;
            picture.outlineRegions = options->outline;
            if (Result written = render::WritePanelPng(*panel, bounds, options->png, picture); !written) {
                std::cerr << "orhost: " << written.message << "\n";
                exitCode = 1;
            } else {
                std::cout << "picture: " << options->png << "\n";
            }
            // Done whether or not the picture could be written.
            render::ReleasePictureCaches();
        }
        host->DeviceOperation(device, kOpStop);
        host->DeviceOperation(device, kOpDone);
        return exitCode;
    };
}

const CommandRegistration registration{"panel", "Show the device's panel, act on it, print and draw it", SetUp};

}  // namespace
}  // namespace orhost::cli
