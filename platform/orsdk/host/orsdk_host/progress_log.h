// The headless host's progress display. Every FBProgress shows its caption and text on
// the terminal (stderr, one line per change: "[progress] Caption: Text") and is recorded
// here, so that a test can read what a user would have seen.
//
//   orhost::ProgressLog::SetTerminalMuted(true);
//   orhost::ProgressLog::Clear();
//   ... // the device runs an operation that shows progress
//   auto shown = orhost::ProgressLog::Entries();   // [{caption, text, percent}, ...]
//
// Thread-safe: progress may be shown from any host thread.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <string>
#include <vector>

namespace FBSDK_API orsdk_host {

struct ProgressEntry {
    std::string caption;
    std::string text;
    int percent = 0;
    bool operator==(const ProgressEntry&) const = default;
};

class ProgressLog {
public:
    // Every display state shown so far, oldest first (a state equal to the one before it is
    // not repeated).
    static std::vector<ProgressEntry> Entries();
    static void Clear();
    // Muted: recorded but not printed.
    static void SetTerminalMuted(bool muted);
    static bool IsTerminalMuted();
};

}  // namespace orsdk_host
