#include "stage_selection.h"

#include <stdexcept>

#include "lumbrel_server/file_stage.h"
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
    app.add_option("--play", choice.play, "Play a motion file (BVH, ...) in a loop as one subject; repeat for more")
        ->check(CLI::ExistingFile);
    app.add_option("--subject", choice.subjects, "Subject name of each --play file, in order (default: file name)");
    app.add_option("--scale", choice.scale, "Millimetres per unit of the played files")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
}

namespace {

SelectedStage SelectPlayback(const StageChoice& choice) {
    if (choice.subjects.size() > choice.play.size())
        throw std::invalid_argument("more --subject names than --play files");
    PlaybackOptions options;
    options.scale = choice.scale;
    for (std::size_t i = 0; i < choice.play.size(); ++i)
        options.files.push_back({choice.play[i], i < choice.subjects.size() ? choice.subjects[i] : ""});
    SelectedStage selected;
    selected.stage = MakeFileStage(options);
    std::string names;
    for (const auto& subject : selected.stage->Subjects())
        names += (names.empty() ? "" : ", ") + subject.name + " (" + std::to_string(subject.segments.size()) +
                 " segments)";
    selected.summary = "playing " + names + " in a loop at " + std::to_string(selected.stage->NativeRate()) +
                       " frames per second of data, " + std::to_string(choice.scale) + " mm per file unit";
    return selected;
}

}  // namespace

SelectedStage SelectStage(const StageChoice& choice) {
    if (!choice.play.empty()) return SelectPlayback(choice);
    if (!choice.subjects.empty()) throw std::invalid_argument("--subject names a --play file; none was given");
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
