/*
 * Turns the stage options of the command line into the stage to stream, with text that tells the
 * operator what was chosen. AddStageOptions binds options to a StageChoice, parsing fills it, and
 * SelectStage then reads it, so the calls must come in that order. Giving played files leads to
 * playback, with performers beside them on request; otherwise the performers stage is made alone.
 * Options that do not fit together come back as a failure, while exceptions from the stage makers
 * pass through.
 */
#include "stage_selection.h"

#include <cstdio>

#include "lumbrel_server/combined_stage.h"
#include "lumbrel_server/file_stage.h"
#include "lumbrel_server/performers_stage.h"

namespace lumbrel::server {

// The options keep references into `choice`, so it must outlive the parse. Defaults shown in the
// help are read here, so any change to them must be made before this call.
void AddStageOptions(CLI::App& app, StageChoice& choice)
{
    // `each` runs just when a value is given, which records that `--performers 2` was asked for
    // even though 2 is also the default.
    app.add_option("--performers", choice.walking.performers,
                   "Walking performers on the default stage (beside --play files only when given)")
        ->check(CLI::Range(0, 256))
        ->each([&choice](const std::string&) { choice.performersGiven = true; })
        ->capture_default_str();
    app.add_option("--unlabeled", choice.walking.unlabeled,
                   "Unlabeled markers drifting around the stage (beside --play files only when given)")
        ->check(CLI::Range(0, 65536))
        ->each([&choice](const std::string&) { choice.unlabeledGiven = true; })
        ->capture_default_str();
    app.add_option("--seed", choice.walking.seed, "Seed of the stage layout, gait phases and speeds")
        ->capture_default_str();
    app.add_option("--play", choice.play,
                   "Play a motion file (BVH, FBX, glTF, Collada, MD5) in a loop as one subject; repeat for more")
        ->check(CLI::ExistingFile);
    app.add_option("--subject", choice.subjects, "Subject name of each --play file, in order (default: file name)");
    app.add_option("--clip", choice.clips,
                   "Animation of each --play file, by name or index, in order (default: its first)");
    // Zero is rejected here, so a `scale` of 0 can only mean that the option was not given.
    app.add_option("--scale", choice.scale,
                   "Millimetres per unit of the played files (default: each file's declared unit, else 1)")
        ->check(CLI::PositiveNumber);
    app.add_option("--fps", choice.fps, "Frame rate of played files that state none (glTF, Collada)")
        ->check(CLI::Range(0.001, 10000.0));
}

namespace {

// `%.6g` drops trailing zeros: 120.0 prints as "120" and 56.44 as "56.44", where std::to_string
// would give "120.000000".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Describe(const PlayedFile& file)
{
    std::string line = "file " + file.path + " as subject " + file.subject + " (" + std::to_string(file.segments) +
                       " segments): clip " + std::to_string(file.clipIndex) + " of " + std::to_string(file.clipCount) +
                       (file.clip.empty() ? "" : " \"" + file.clip + "\"") + ", " + Number(file.loopSeconds) +
                       " s loop; ";
    // With a rate this reads like "120 frames per second (the file)"; with 0 it reads "frame rate
    // none stated".
    line += file.frameRate > 0 ? Number(file.frameRate) + " frames per second (" + file.frameRateFrom + ")"
                               : "frame rate " + file.frameRateFrom;
    line += "; " + Number(file.millimetresPerUnit) + " mm per unit (" + file.unitFrom + "); " + file.up;
    return line;
}

// Yields, for example, "2 walking performers (Alpha, Beta), 8 unlabeled markers, seed 1". With no
// subjects the parentheses are left out.
std::string PerformersSummary(const PerformersOptions& walking, const Stage& stage)
{
    std::string names;
    for (const auto& subject : stage.Subjects()) names += (names.empty() ? "" : ", ") + subject.name;
    return std::to_string(walking.performers) + " walking performer" + (walking.performers == 1 ? "" : "s") +
           (names.empty() ? "" : " (" + names + ")") + ", " + std::to_string(walking.unlabeled) + " unlabeled marker" +
           (walking.unlabeled == 1 ? "" : "s") + ", seed " + std::to_string(walking.seed);
}

orhost::Expected<SelectedStage> SelectPlayback(const StageChoice& choice)
{
    if (choice.subjects.size() > choice.play.size())
        return orhost::Result::Failure("more --subject names than --play files");
    if (choice.clips.size() > choice.play.size())
        return orhost::Result::Failure("more --clip choices than --play files");
    PlaybackOptions options;
    options.scale = choice.scale;
    options.fps = choice.fps;
    // Names and clips pair with files by position. With three files and one name, the later two
    // get an empty subject, which MakeFileStage replaces with the file's name; an empty clip means
    // the first.
    for (std::size_t i = 0; i < choice.play.size(); ++i)
        options.files.push_back({choice.play[i], i < choice.subjects.size() ? choice.subjects[i] : "",
                                 i < choice.clips.size() ? choice.clips[i] : ""});
    std::shared_ptr<const FileStage> files = MakeFileStage(options);

    SelectedStage selected;
    std::string names;
    for (const auto& file : files->Files()) {
        names += (names.empty() ? "" : ", ") + file.subject + " (" + std::to_string(file.segments) + " segments)";
        selected.details.push_back(Describe(file));
    }
    selected.summary = "playing " + names + " in a loop";
    // `--seed` alone does not bring performers in beside the files.
    if (choice.performersGiven || choice.unlabeledGiven) {
        PerformersOptions beside = choice.walking;
        // A kind not asked for drops to 0 instead of its default: `--play a.bvh --performers 1`
        // shows one performer and no unlabeled markers.
        beside.performers = choice.performersGiven ? choice.walking.performers : 0;
        beside.unlabeled = choice.unlabeledGiven ? choice.walking.unlabeled : 0;
        std::shared_ptr<const Stage> performers = MakePerformersStage(beside);
        selected.summary += " beside " + PerformersSummary(beside, *performers);
        // Performers come first, so their subjects precede the files' in the scene. A file subject
        // named like a performer, such as "Alpha", makes this throw.
        selected.stage = MakeCombinedStage({performers, files});
    } else {
        selected.stage = files;
    }
    return selected;
}

}  // namespace

orhost::Expected<SelectedStage> SelectStage(const StageChoice& choice)
{
    if (!choice.play.empty()) return SelectPlayback(choice);
    // Past the playback branch there are no files, so a name or clip has nothing to apply to and
    // is refused rather than ignored.
    if (!choice.subjects.empty()) return orhost::Result::Failure("--subject names a --play file; none was given");
    if (!choice.clips.empty()) return orhost::Result::Failure("--clip chooses in a --play file; none was given");
    SelectedStage selected;
    selected.stage = MakePerformersStage(choice.walking);
    selected.summary = PerformersSummary(choice.walking, *selected.stage);
    return selected;
}

}  // namespace lumbrel::server
