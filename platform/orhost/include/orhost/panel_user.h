// Acting on a panel as the user does: typing into an edit, clicking a button, picking a
// list entry, selecting a tab. Each action does what the real control does, including
// refusing the user while the control is disabled or hidden.
//
//   // on the host's user-interface thread (stepped host: any time on the main thread):
//   orhost::TypeText(*edit, "250");                   // sets Text, then OnChange once
//   orhost::Click(*checkBox);                         // toggles State, then OnClick
//   // from any other thread, queued for the user-interface thread:
//   orhost::PostUserAction(host, panel, [=] { orhost::Click(*pause); });
//   host.UIIdle();                                    // stepped host: runs what was posted
//
// Threads: the immediate actions run the plug-in's handlers on the calling thread, which
// must be the host's user-interface thread while the host runs threaded (a real host
// raises panel events only there). PostUserAction queues on that thread (stepped: until
// the next UIIdle) and is safe from any thread.
#pragma once

#include "fbsdk/fbcontrols.h"
#include "orhost/host.h"

#include <functional>
#include <string>

namespace orhost {

// Replaces the edit's text and commits it (OnChange fires once, as on Enter). False, with
// nothing changed, when the edit is disabled or hidden.
bool TypeText(ORSDK2019::FBEdit& edit, const std::string& text);
// A check box or two-state button toggles State, then OnClick fires. False when disabled
// or hidden.
bool Click(ORSDK2019::FBButton& button);
// Selects the entry at index; OnChange fires when that changed the selection. False when
// disabled, hidden, or the index names no entry.
bool Pick(ORSDK2019::FBList& list, int index);
// Selects the tab at index, then OnChange fires. False when disabled, hidden, or the
// index names no tab (a tab panel without tabs accepts only 0, its one page).
bool SelectTab(ORSDK2019::FBTabPanel& tabs, int index);

// Queues action for the host's user-interface thread. It runs only if panel is still
// shown (alive) by then: a panel closed in between takes its pending actions with it.
void PostUserAction(Host& host, ORSDK2019::FBComponent* panel, std::function<void()> action);

}  // namespace orhost
