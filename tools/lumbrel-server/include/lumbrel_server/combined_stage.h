// Several stages streamed as one scene: their subjects one after another in the order the
// stages are given, and their unlabeled markers likewise; e.g. files played beside walking
// performers. The rate of its data is the first stage's that has one.
//
//   auto stage = MakeCombinedStage({MakePerformersStage({.performers = 2}), MakeFileStage(files)});
//
// Throws std::invalid_argument when two of the stages name a subject alike. Pose and
// Unlabeled may be called from any thread and allocate nothing once their outputs have
// their sizes.
#pragma once

#include <memory>
#include <vector>

#include "lumbrel_server/stage.h"

namespace lumbrel::server {

std::unique_ptr<Stage> MakeCombinedStage(std::vector<std::shared_ptr<const Stage>> stages);

}  // namespace lumbrel::server
