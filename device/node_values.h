// The values an output node carries for one catalogue record, as live evaluation writes
// them: positions in centimetres (the stream's millimetres times 0.1), rotations as the
// record's XYZ Euler angles in degrees. Evaluation writes them into the nodes; keying every
// frame keys them straight from the record of each frame taken. Allocates nothing.
//
//   double position[3];
//   MarkerNodeValue(*marker, position);       // (10, -20, 150) mm -> (1, -2, 15)
#pragma once

#include "reader/scene_records.h"

inline constexpr double kMillimetresToCentimetres = 0.1;

inline void MarkerNodeValue(const MarkerInfo& marker, double* position)
{
    for (int i = 0; i < 3; ++i) position[i] = marker.mTranslation[i] * kMillimetresToCentimetres;
}

inline void SegmentNodeValues(const SegmentInfo& segment, double* translation, double* rotation)
{
    for (int i = 0; i < 3; ++i) {
        translation[i] = segment.mTranslation[i] * kMillimetresToCentimetres;
        rotation[i] = segment.mRotation[i];
    }
}
