// A picture of a shown panel, drawn as the host draws it: the panel background, every
// visible control at its solved rectangle with its caption, text, check state or
// selection, disabled controls greyed, bordered regions framed with their title.
//
//   orhost::Result written = orhost::render::WritePanelPng(*panel, orhost::DevicePanelBounds(), "panel.png");
//   if (!written) std::cerr << written.message << "\n";
//
// Text uses the narrow "DejaVu Sans Condensed" face (Debian's fonts-dejavu-extra); without
// it fontconfig picks another sans face and captions that would not fit are set smaller. Threads: reads the panel's properties only, so it may run while
// the host threads run; the panel must not be closed meanwhile.
#pragma once

#include "fbsdk/fbcontrols.h"
#include "orhost/host.h"

#include <string>

namespace orhost::render {

struct PanelPictureOptions {
    // Pixels per panel pixel (2 for a sharper picture).
    double scale = 1.0;
    // Outline every solved region, empty ones too, and write its name in it.
    bool outlineRegions = false;
};

// Writes the picture as a PNG of bounds' size times scale. Fails with a message naming the
// file when it cannot be written, or for an empty size.
Result WritePanelPng(const ORSDK2019::FBLayout& panel, ORSDK2019::FBRect bounds, const std::string& path,
                     const PanelPictureOptions& options = {});

// Releases the font caches cairo and fontconfig keep between pictures. Call when no
// picture is being drawn any more (before the program ends), so that a leak checker sees a
// clean exit; a later picture builds them again.
void ReleasePictureCaches();

}  // namespace orhost::render
