// The synthetic scene the benchmarks stream: subjects "Performer0", "Performer1", ... each
// with a chain of segments "Segment0", "Segment1", ... (every one the child of the one
// before) and markers "Marker0", "Marker1", ...
//
//   engine.SetSubjects(bench::PerformerScene(12, 50, 50));   // 12 x (50 + 50) records
#pragma once

#include "lumbrel_server/stage.h"

#include <string>
#include <vector>

namespace bench {

inline std::vector<lumbrel::server::SubjectShape> PerformerScene(int subjects, int segments, int markers)
{
    std::vector<lumbrel::server::SubjectShape> scene;
    for (int s = 0; s < subjects; ++s) {
        lumbrel::server::SubjectShape subject{"Performer" + std::to_string(s), {}, {}};
        for (int j = 0; j < segments; ++j) subject.segments.push_back({"Segment" + std::to_string(j), j - 1});
        for (int j = 0; j < markers; ++j) subject.markers.push_back("Marker" + std::to_string(j));
        scene.push_back(std::move(subject));
    }
    return scene;
}

}  // namespace bench
