// The demo's use of the device panel: the user types the server into the panel's edits and
// switches on what is to be streamed, as a person would before pressing Online.
//
//   DemoPanelChoice choice{"127.0.0.1", "40123", "8"};
//   if (Result set = SetUpThroughPanel(host, *panel, choice); !set) fail(set.message);
//
// Call on the host's main thread while the host runs stepped (before RunThreaded): the
// actions are posted to the user-interface queue and run by the UIIdle calls made here.
#pragma once

#include "orhost/host.h"

#include <fbsdk/fbcontrols.h>

#include <string>

namespace orhost::cli {

struct DemoPanelChoice {
    std::string address;
    std::string port;
    std::string unlabeledSlots;  // typed into the slot count when not empty
    bool bones = true;
    bool markers = true;
    bool unlabeled = true;
    bool timecode = true;
};

// Types the address and port, sets the four switches to the choice (clicking only those
// that differ), types the unlabeled slot count, then checks that the panel shows the choice and that the device wrote it to
// its settings file. Fails naming the control or setting that did not take.
Result SetUpThroughPanel(Host& host, ORSDK2019::FBLayout& panel, const DemoPanelChoice& choice);

}  // namespace orhost::cli
