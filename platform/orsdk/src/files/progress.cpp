/*
 * Records progress messages and echoes them to stderr. An FBProgress hooks its three properties,
 * and a change to one passes the current values of all three to Show, which logs them in a
 * process-wide list that ProgressLog reads and clears. Muting silences the terminal but not the
 * log.
 */
#include "fbsdk/fbfiles.h"
#include "orsdk_host/host_side.h"
#include "orsdk_host/progress_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace orsdk_host {
namespace {

std::mutex gMutex;
std::vector<ProgressEntry> gEntries;
std::atomic<bool> gMuted{false};

void Show(ProgressEntry entry)
{
    std::lock_guard lock(gMutex);
    // Only a repeat of the latest entry is dropped; an older one may recur.
    if (!gEntries.empty() && gEntries.back() == entry) return;
    if (!gMuted.load()) {
        std::string line = "[progress] " + entry.caption + ": " + entry.text;
        // A percent of 50 adds (50%); zero or less adds nothing.
        if (entry.percent > 0) line += " (" + std::to_string(entry.percent) + "%)";
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    gEntries.push_back(std::move(entry));
}

}  // namespace

std::vector<ProgressEntry> ProgressLog::Entries()
{
    std::lock_guard lock(gMutex);
    return gEntries;
}

void ProgressLog::Clear()
{
    std::lock_guard lock(gMutex);
    gEntries.clear();
}

void ProgressLog::SetTerminalMuted(bool muted) { gMuted.store(muted); }

bool ProgressLog::IsTerminalMuted() { return gMuted.load(); }

}  // namespace orsdk_host

namespace ORSDK2019 {

FBProgress::FBProgress()
{
    const auto show = [this] { orsdk_host::Show({Caption.Get().str(), Text.Get().str(), Percent.Get()}); };
    // Setting a caption and then a text gives two entries, the first with the old text.
    orsdk_host::HostSide::SetChangeHook(Caption, show);
    orsdk_host::HostSide::SetChangeHook(Text, show);
    orsdk_host::HostSide::SetChangeHook(Percent, show);
}

FBProgress::~FBProgress() = default;

}  // namespace ORSDK2019
