// Reading back a PNG the demo wrote: its size from the header, and how many of its pixels
// are coloured (bones, markers and curves are drawn in colour on a grey page).
#pragma once

#include <filesystem>

namespace e2e {

struct PngFacts {
    bool valid = false;  // PNG signature, and cairo could decode it
    int width = 0;
    int height = 0;
    long colouredPixels = 0;  // pixels whose channels differ by more than a grey's would
};

PngFacts ReadPng(const std::filesystem::path& path);

}  // namespace e2e
