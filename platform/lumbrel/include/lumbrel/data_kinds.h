// The data kinds a client asks for (StreamOptions) as bits of one byte: the wire's own
// DataKind flags, for code that keeps a mask in a std::uint8_t.
//
//   const std::uint8_t kinds = kSegmentsBit | kUnlabeledBit;
//   if (kinds & kMarkersBit) ...
#pragma once

#include "lumbrel/lumbrel_generated.h"

#include <cstdint>

namespace lumbrel::wire {

inline constexpr auto kSegmentsBit = static_cast<std::uint8_t>(DataKind::Segments);
inline constexpr auto kMarkersBit = static_cast<std::uint8_t>(DataKind::Markers);
inline constexpr auto kUnlabeledBit = static_cast<std::uint8_t>(DataKind::Unlabeled);

}  // namespace lumbrel::wire
