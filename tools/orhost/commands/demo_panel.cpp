/*
 * Sets the device up by acting on its panel's controls and then checks the outcome twice. TypeInto
 * and SwitchTo find a control by its region name, send the action through Perform and compare what
 * the control shows afterwards. ExpectSetting then reads the device's settings file to see that
 * the values got as far as the disk. SetUpThroughPanel runs these as an ordered list and returns
 * the first failure.
 */
#include "demo_panel.h"

#include "orhost/panel_user.h"
#include "orhost/panel_view.h"

#include <fbsdk/fbfiles.h>

#include <functional>
#include <memory>
#include <vector>

namespace orhost::cli {

using namespace ORSDK2019;

namespace {

// Runs one user action on the user-interface queue and reports whether the control took it.
bool Perform(Host& host, FBLayout& panel, std::function<bool()> action)
{
    // Shared with the posted action, so the flag stays valid even if the action runs after this
    // function has returned. If UIIdle does not run it, the result stays false and the caller
    // reports that the control did not take it.
    auto taken = std::make_shared<bool>(false);
    PostUserAction(host, &panel, [action = std::move(action), taken] { *taken = action(); });
    host.UIIdle();
    return *taken;
}

// Fails in three distinct ways: no such edit, typing refused, or a different text shown
// afterwards. The last catches a panel that accepts the typing but changes or restores the value.
Result TypeInto(Host& host, FBLayout& panel, const char* region, const std::string& text)
{
    auto* edit = dynamic_cast<FBEdit*>(FindControl(panel, region));
    if (!edit) return Result::Failure(std::string("The device panel has no edit \"") + region + "\".");
    if (!Perform(host, panel, [edit, text] { return TypeText(*edit, text); }))
        return Result::Failure(std::string("The device panel's \"") + region + "\" did not take typing (disabled?).");
    if (const std::string shown = ReadControl(*edit).text; shown != text)
        return Result::Failure(std::string("The device panel's \"") + region + "\" shows \"" + shown +
                               "\" after typing \"" + text + "\".");
    return Result::Success();
}

Result SwitchTo(Host& host, FBLayout& panel, const char* region, bool on)
{
    auto* button = dynamic_cast<FBButton*>(FindControl(panel, region));
    if (!button) return Result::Failure(std::string("The device panel has no switch \"") + region + "\".");
    // A click toggles, so a switch already in the wanted state must be left alone or it would end
    // up reversed.
    if (ReadControl(*button).checked == on) return Result::Success();
    if (!Perform(host, panel, [button] { return Click(*button); }))
        return Result::Failure(std::string("The device panel's \"") + region +
                               "\" did not take the click (disabled?).");
    if (ReadControl(*button).checked != on)
        return Result::Failure(std::string("The device panel's \"") + region + "\" did not switch " +
                               (on ? "on." : "off."));
    return Result::Success();
}

// Opens the file anew and compares text exactly, so the expected value must be spelled as the
// device writes it. A missing key reads as empty and fails against any other expected value.
Result ExpectSetting(const char* key, const std::string& expected)
{
    FBConfigFile settings("@TrelmOpticalDevice.txt");
    const char* stored = settings.Get("Lumbrel", key, "");
    if (expected != stored)
        return Result::Failure(std::string("The device's settings file ") + settings.GetFullPath() + " holds " + key +
                               "=\"" + stored + "\", not the \"" + expected +
                               "\" the panel was given (a warning above says why it was not stored; make room "
                               "there, or give another --out).");
    return Result::Success();
}

}  // namespace

Result SetUpThroughPanel(Host& host, FBLayout& panel, const DemoPanelChoice& choice)
{
    host.UIIdle();  // the panel enables its controls after the device's state when idle
    // The form in which the settings file is expected to hold a switch.
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    // In order, stopping at the first that fails: later steps would only repeat its cause.
    const std::vector<std::function<Result()>> steps{
        [&] { return TypeInto(host, panel, "EditNetworkAddress", choice.address); },
        [&] { return TypeInto(host, panel, "EditNetworkPort", choice.port); },
        [&] { return SwitchTo(host, panel, "ButtonEnableBones", choice.bones); },
        [&] { return SwitchTo(host, panel, "ButtonEnableMarkers", choice.markers); },
        [&] { return SwitchTo(host, panel, "ButtonEnableUnlabeledMarkers", choice.unlabeled); },
        [&] { return SwitchTo(host, panel, "ButtonEnableTimecode", choice.timecode); },
        [&] {
            // An empty slot count means leave the edit as it is; the matching check below is
            // skipped for the same reason.
            return choice.unlabeledSlots.empty()
                       ? Result::Success()
                       : TypeInto(host, panel, "EditUnlabeledMarkerCount", choice.unlabeledSlots);
        },
        [&] { return ExpectSetting("HostAddress", choice.address); },
        [&] { return ExpectSetting("HostPort", choice.port); },
        [&] { return ExpectSetting("StreamBones", flag(choice.bones)); },
        [&] { return ExpectSetting("StreamMarkers", flag(choice.markers)); },
        [&] { return ExpectSetting("StreamUnlabeledMarkers", flag(choice.unlabeled)); },
        [&] { return ExpectSetting("UseTimecode", flag(choice.timecode)); },
        [&] {
            return choice.unlabeledSlots.empty() ? Result::Success()
                                                 : ExpectSetting("UnlabeledMarkerCount", choice.unlabeledSlots);
        },
    };
    // All typing and clicking come before the file checks in the list, so the checks see the final
    // settings.
    for (const auto& step : steps)
        if (Result done = step(); !done) return done;
    return Result::Success();
}

}  // namespace orhost::cli
