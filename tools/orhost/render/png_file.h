// Writes a drawn picture as a PNG file the way the host writes a scene: into a temporary
// beside the file, renamed over it once whole. A write that fails (a full disk, a file-size
// limit, a folder that cannot take the file) leaves the previous picture as it was and no
// partial one, and says why.
#pragma once

#include "orhost/result.h"

#include <cairo.h>

#include <string>

namespace orhost::render {

// `picture` names it in the message ("panel picture"); the surface is flushed first.
Result WritePngFile(cairo_surface_t* surface, const std::string& path, const std::string& picture);

}  // namespace orhost::render
