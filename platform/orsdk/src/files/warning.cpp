/*
 * Builds the whole line, prefix and newline included, before a single fwrite, then flushes it at
 * once.
 */
#include "files/warning.h"

#include <cstdio>
#include <string>

namespace orhost::files {

void Warn(std::string_view message)
{
    const std::string line = "orhost: warning: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orhost::files
