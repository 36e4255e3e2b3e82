// Which stage the lumbrel-server program streams, chosen from its command line: walking
// performers, or files played back. Kept apart from main so another kind of stage adds its
// options and its branch here and nowhere else.
//
//   CLI::App app;  StageChoice choice;
//   AddStageOptions(app, choice);
//   app.parse(argc, argv);
//   SelectedStage selected = SelectStage(choice);   // throws std::runtime_error saying why
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumbrel_server/stage.h"

namespace lumbrel::server {

struct StageChoice {
    int performers = 2;
    int unlabeled = 8;
    std::uint32_t seed = 1;
    // File playback, chosen by giving files; the performers are not shown then.
    std::vector<std::string> play;
    std::vector<std::string> subjects;  // names for the files, in order
    double scale = 1;                   // millimetres per file unit
};

struct SelectedStage {
    std::shared_ptr<const Stage> stage;
    std::string summary;  // one line for the operator, e.g. "2 walking performers (Alpha, Beta), ..."
};

void AddStageOptions(CLI::App& app, StageChoice& choice);
SelectedStage SelectStage(const StageChoice& choice);

}  // namespace lumbrel::server
