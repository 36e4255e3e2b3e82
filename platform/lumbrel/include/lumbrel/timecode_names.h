// The names people give the stream's timecode standards, by the code a frame's timecode
// carries (the stream client's TimecodeStandard values): one table for every tool that
// prints them.
//
//   std::printf("timecode %s\n", std::string(lumbrel::wire::TimecodeStandardName(code)).c_str());
#pragma once

#include <string_view>

namespace lumbrel::wire {

// "25 fps", "29.97 fps", "29.97 fps drop-frame", "24 fps", "23.976 fps", "30 fps" for codes
// 1 to 6; empty for 0 (no timecode) and for a code the stream does not define.
constexpr std::string_view TimecodeStandardName(int standardCode)
{
    constexpr std::string_view kNames[] = {"",       "25 fps",     "29.97 fps", "29.97 fps drop-frame",
                                           "24 fps", "23.976 fps", "30 fps"};
    return standardCode > 0 && standardCode < static_cast<int>(std::size(kNames)) ? kNames[standardCode]
                                                                                  : std::string_view();
}

}  // namespace lumbrel::wire
