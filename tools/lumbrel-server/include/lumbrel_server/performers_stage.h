// The default stage: humanoid performers walking a closed loop, plus unlabeled markers
// drifting around them.
//
// Each performer is a subject named "Alpha", "Beta", "Gamma", ... with 22 segments (Hips
// root; Spine, Spine1, Chest, Neck, Head; shoulders, arms, forearms, hands; thighs, shins,
// feet, toes) and 41 labeled markers fixed to the segments. Performers walk their own
// circle with a simple gait cycle. Everything is deterministic for a given seed: the
// circles, the gait phases and speeds; the same seed and time give the same values.
//
//   auto stage = MakePerformersStage({.performers = 2, .unlabeled = 8, .seed = 7});
//   std::vector<SubjectPose> poses;
//   stage->Pose(1.25, poses);   // allocation-free once `poses` has its size
#pragma once

#include <cstdint>
#include <memory>

#include "lumbrel_server/stage.h"

namespace lumbrel::server {

struct PerformersOptions {
    int performers = 2;
    int unlabeled = 8;
    std::uint32_t seed = 1;
};

std::unique_ptr<Stage> MakePerformersStage(const PerformersOptions& options);

}  // namespace lumbrel::server
