// Draws one control of a panel into a cairo context, in the host's panel style.
#pragma once

#include "orhost/panel_view.h"

#include <cairo.h>

namespace orhost::render {

// The host's panel colours and font size.
struct PanelStyle {
    double background[3] = {0.27, 0.27, 0.27};
    double field[3] = {0.17, 0.17, 0.17};
    double button[3] = {0.38, 0.38, 0.38};
    double frame[3] = {0.50, 0.50, 0.50};
    double text[3] = {0.90, 0.90, 0.90};
    double disabledText[3] = {0.52, 0.52, 0.52};
    double check[3] = {0.95, 0.70, 0.25};
    double fontSize = 10.5;
};

void PaintBackground(cairo_t* cr, const ORSDK2019::FBRect& bounds, const PanelStyle& style);
// Draws the control at its rectangle; hidden controls and empty regions draw nothing.
void PaintControl(cairo_t* cr, const PlacedControl& placed, const ControlView& view, const PanelStyle& style);
// A thin outline of a region with its name, for checking the solved rectangles.
void PaintRegionOutline(cairo_t* cr, const PlacedControl& placed, const PanelStyle& style);
// The frame of a bordered region, with its title when it has one.
void PaintBorder(cairo_t* cr, const PlacedControl& placed, const std::string& title, const PanelStyle& style);

}  // namespace orhost::render
