// Which stage the lumbrel-server program streams, chosen from its command line: walking
// performers, files played back, or files beside performers. Kept apart from main so another
// kind of stage adds its options and its branch here and nowhere else.
//
//   CLI::App app;  StageChoice choice;
//   AddStageOptions(app, choice);
//   app.parse(argc, argv);
//   orhost::Expected<SelectedStage> selected = SelectStage(choice);
//   if (!selected) ...   // selected.message says which options do not go together
// The server engine's own checks of a stage (files that cannot be played, two subjects of one
// name) still throw its exceptions through SelectStage.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumbrel_server/performers_stage.h"
#include "lumbrel_server/stage.h"
#include "orhost/result.h"

namespace lumbrel::server {

struct StageChoice {
    PerformersOptions walking;
    // Given on the command line: with files, performers and unlabeled markers are shown
    // only when asked for.
    bool performersGiven = false;
    bool unlabeledGiven = false;
    // File playback, chosen by giving files.
    std::vector<std::string> play;
    std::vector<std::string> subjects;  // names for the files, in order
    std::vector<std::string> clips;     // clip of each file (name or index), in order
    double scale = 0;                   // millimetres per file unit; 0: each file's own
    double fps = 0;                     // frame rate of files that state none; 0: none
};

struct SelectedStage {
    std::shared_ptr<const Stage> stage;
    std::string summary;               // one line for the operator, e.g. "2 walking performers (Alpha, Beta), ..."
    std::vector<std::string> details;  // a line per played file: clip, length, rate, unit, axes
};

void AddStageOptions(CLI::App& app, StageChoice& choice);
orhost::Expected<SelectedStage> SelectStage(const StageChoice& choice);

}  // namespace lumbrel::server
