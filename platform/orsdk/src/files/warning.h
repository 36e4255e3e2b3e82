// Host warnings: one line on stderr per warning, written in one piece so that lines from
// several threads do not interleave.
#pragma once

#include <string_view>

namespace orhost::files {

void Warn(std::string_view message);

}  // namespace orhost::files
