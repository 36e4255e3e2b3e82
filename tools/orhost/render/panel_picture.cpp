/*
 * Renders a panel into an in-memory image and hands it to the PNG writer. PlaceControls solves the
 * rectangles, ReadControl takes each control's current state, and the painter draws them in the
 * order they were placed. The size is checked before any surface is created.
 */
#include "orhost_render/panel_picture.h"

#include "panel_painter.h"
#include "png_file.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <memory>

namespace orhost::render {

using namespace ORSDK2019;

Result WritePanelPng(const FBLayout& panel, FBRect bounds, const std::string& path, const PanelPictureOptions& options)
{
    // Rounds to the nearest pixel: 101 wide at scale 1.5 is 151.5 and gives 152.
    const int width = static_cast<int>(bounds.w * options.scale + 0.5);
    const int height = static_cast<int>(bounds.h * options.scale + 0.5);
    if (width <= 0 || height <= 0)
        return Result::Failure("The panel picture needs a size above zero, not " + std::to_string(bounds.w) + " x " +
                               std::to_string(bounds.h) + " at scale " + std::to_string(options.scale) + ".");

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    cairo_scale(cr, options.scale, options.scale);
    // Applied to points before the scale, so the bounds' corner lands on the image's origin: with
    // bounds.x 100 and scale 2, x 110 falls on pixel 20.
    cairo_translate(cr, -bounds.x, -bounds.y);

    const PanelStyle style;
    PaintBackground(cr, bounds, style);
    const std::vector<PlacedControl> placed = PlaceControls(panel, bounds);
    for (const PlacedControl& region : placed) {
        if (region.hasBorder) PaintBorder(cr, region, region.title, style);
        if (region.control) PaintControl(cr, region, ReadControl(*region.control), style);
    }
    // A second pass, so no control covers an outline.
    if (options.outlineRegions)
        for (const PlacedControl& region : placed) PaintRegionOutline(cr, region, style);

    return WritePngFile(surface.get(), path, "panel picture");
}

void ReleasePictureCaches()
{
    // Cairo's font caches hold fontconfig objects, so they must go before fontconfig itself is
    // shut down.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace orhost::render
