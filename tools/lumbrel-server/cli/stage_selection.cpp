#include "stage_selection.h"

#include "lumbrel_server/performers_stage.h"

namespace lumbrel::server {

void AddStageOptions(CLI::App& app, StageChoice& choice) {
    app.add_option("--performers", choice.performers, "Walking performers on the default stage")
        ->check(CLI::Range(0, 256))
        ->capture_default_str();
    app.add_option("--unlabeled", choice.unlabeled, "Unlabeled markers drifting around the stage")
        ->check(CLI::Range(0, 65536))
        ->capture_default_str();
    app.add_option("--seed", choice.seed, "Seed of the stage layout, gait phases and speeds")->capture_default_str();
}

SelectedStage SelectStage(const StageChoice& choice) {
    SelectedStage selected;
    selected.stage = MakePerformersStage({.performers = choice.performers, .unlabeled = choice.unlabeled,
                                          .seed = choice.seed});
    std::string names;
    for (const auto& subject : selected.stage->Subjects()) names += (names.empty() ? "" : ", ") + subject.name;
    selected.summary = std::to_string(choice.performers) + " walking performer" +
                       (choice.performers == 1 ? "" : "s") + (names.empty() ? "" : " (" + names + ")") + ", " +
                       std::to_string(choice.unlabeled) + " unlabeled marker" + (choice.unlabeled == 1 ? "" : "s") +
                       ", seed " + std::to_string(choice.seed);
    return selected;
}

}  // namespace lumbrel::server
