// What a recorded take holds, read from its keyed curves: the figures `orhost record`
// prints to compare a take with what was streamed.
#pragma once

#include "fbsdk/fbsdk.h"

#include <cstddef>
#include <vector>

namespace orhost::cli {

struct TakeFigures {
    std::size_t nodes = 0;       // output nodes of the device
    std::size_t fewestKeys = 0;  // keys of the node with the fewest / most
    std::size_t mostKeys = 0;
    std::size_t keyTimes = 0;       // distinct key times over all nodes: the poses keyed
    std::size_t distinctPoses = 0;  // key times at which some node differs from its previous key
    std::size_t repeatedPoses = 0;  // key times at which every node repeats its previous key
    std::size_t repeatedKeys = 0;   // node keys equal to the node's previous key
    ORSDK2019::FBTime firstKey;     // meaningful when keyTimes > 0
    ORSDK2019::FBTime lastKey;
    // The longest stretch of the take without a key: between two keys, or between the
    // take's start or end and the nearest key (the whole take when nothing is keyed).
    ORSDK2019::FBTime gapFrom;
    ORSDK2019::FBTime gapTo;
    ORSDK2019::FBTime LongestGap() const { return gapTo - gapFrom; }
    // Each node's last key time; a node without keys is left out.
    std::vector<ORSDK2019::FBTime> lastKeyPerNode;
    // Nodes with keys that have none after `time`.
    std::size_t NodesEndingBefore(ORSDK2019::FBTime time) const;
};

// The figures of the device's curves in the take, over the take's span, or up to
// `recordedUntil` when that is later: a span that ends at the newest frame keyed (keying
// every frame) leaves out a stream that stopped before the recording did.
TakeFigures MeasureTake(ORSDK2019::FBDevice* device, const ORSDK2019::FBTake& take,
                        ORSDK2019::FBTime recordedUntil = ORSDK2019::FBTime(0));

}  // namespace orhost::cli
