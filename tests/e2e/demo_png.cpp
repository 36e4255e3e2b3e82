/*
 * Checks a PNG's eight signature bytes, has cairo decode it and counts the pixels with a clear
 * hue; a missing, foreign or undecodable file comes back as the default facts, valid false and the
 * numbers zero.
 */
#include "demo_png.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

namespace e2e {

PngFacts ReadPng(const std::filesystem::path& path)
{
    PngFacts facts;
    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!file.read(signature, 8) || std::memcmp(signature, kSignature, 8) != 0) return facts;

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
    // cairo reports a failed decode through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return facts;
    cairo_surface_flush(surface.get());
    facts.valid = true;
    facts.width = cairo_image_surface_get_width(surface.get());
    facts.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < facts.height; ++y) {
        // The stride counts bytes, so it is applied before the cast.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < facts.width; ++x) {
            const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
            // A spread of 60 still passes for grey: (200, 150, 140) is not counted, (200, 150,
            // 139) is.
            if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++facts.colouredPixels;
        }
    }
    return facts;
}

}  // namespace e2e
