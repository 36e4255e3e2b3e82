// The demo's last check: the saved scene, opened in a fresh host in a new process, gives a
// device that finds its models again (the same model names, none made anew), also once it
// streams again from the same server.
//
//   Expected<ReopenFigures> check = CheckReopen(global, "demo-out", "demo-out/demo.trelmscene", savedModelNames);
//   if (!check) std::cerr << check.message << "\n";
//
// The fresh host is this program run again as "orhost demo-reopen SCENE" (a hidden command),
// with the same plug-in and settings folder; its report is read from its output. The child
// is given at most kReopenTimeoutSeconds, then killed.
#pragma once

#include "command_registry.h"

#include "orhost/result.h"

#include <cstdint>
#include <set>
#include <string>

namespace orhost::cli {

inline constexpr int kReopenTimeoutSeconds = 60;

// What the fresh host found; a failure of the check says what differed.
struct ReopenFigures {
    std::size_t restoredModels = 0;  // models of the opened scene
    std::size_t streamedModels = 0;  // models after the device streamed again
    std::uint64_t samples = 0;       // samples the reopened device took
    std::string boundModel;          // the device's binding root after opening
};

Expected<ReopenFigures> CheckReopen(const GlobalOptions& global, const std::string& configDir, const std::string& scene,
                                    const std::set<std::string>& expectedModels, double streamSeconds = 1.0);

}  // namespace orhost::cli
