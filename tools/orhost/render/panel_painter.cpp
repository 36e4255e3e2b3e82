/*
 * Turns a solved rectangle and the state read from its control into cairo drawing calls.
 * PaintControl picks the drawing by the control's kind and, like the border and outline painters,
 * builds on FillRect, StrokeRect and DrawText. Coordinates are panel pixels; scale and origin come
 * from the transform the caller has set on the context. Later calls cover earlier ones, so fills
 * come before frames and frames before text. Colour and line width stay set on the context after a
 * call, so each step sets what it needs first.
 */
#include "panel_painter.h"

#include <algorithm>

namespace orhost::render {

using ORSDK2019::FBRect;

namespace {

void SetColour(cairo_t* cr, const double (&rgb)[3]) { cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]); }

void FillRect(cairo_t* cr, const FBRect& r, const double (&rgb)[3])
{
    SetColour(cr, rgb);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void StrokeRect(cairo_t* cr, const FBRect& r, const double (&rgb)[3])
{
    SetColour(cr, rgb);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel shift centres a one-pixel line on whole pixels at scale 1, and the size less
    // one keeps it inside r: with x 10 and w 20 the edges run at 10.5 and 29.5, covering pixels 10
    // to 29. The clamp keeps a zero size from turning negative.
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, std::max(r.w - 1, 0), std::max(r.h - 1, 0));
    cairo_stroke(cr);
}

enum class Align { Left, Centre };

// Text vertically centred in r and clipped to it, as a real control clips its caption. The
// host's narrow face fits the captions its panels are laid out for; where another face
// stands in, a caption that would not fit is set a little smaller (never below 8 px) so it
// stays legible.
void DrawText(cairo_t* cr, const std::string& text, const FBRect& r, Align align, bool enabled, const PanelStyle& style)
{
    if (text.empty() || r.w <= 0 || r.h <= 0) return;
    constexpr double kSmallestFont = 8.0;
    // Clip, font and colour set below end with the matching restore; without it the clip would cut
    // off whatever is drawn next.
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_select_font_face(cr, "DejaVu Sans Condensed", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    double size = style.fontSize;
    cairo_text_extents_t extents;
    for (;;) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, text.c_str(), &extents);
        // From 10.5 this tries 10, 9.5, 9, 8.5 and 8, then stops even if the text is still too
        // wide and lets the clip cut it. A style that starts below 8, such as the region outline's
        // 7, leaves on the first pass and is not enlarged.
        if (extents.x_advance <= r.w || size <= kSmallestFont) break;
        size = std::max(kSmallestFont, size - 0.5);
    }
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double x = r.x;
    // Text still too wide at the smallest size gives a negative offset, so it is cut equally on
    // both sides.
    if (align == Align::Centre) x = r.x + (r.w - extents.x_advance) / 2.0;
    // Centres the font's ascent plus descent, not the ink of this text, so captions in equal
    // rectangles share a baseline. With h 20, ascent 10 and descent 3 it lies 13.5 below the top.
    const double baseline = r.y + (r.h + font.ascent - font.descent) / 2.0;
    SetColour(cr, enabled ? style.text : style.disabledText);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

FBRect Inset(const FBRect& r, int by)
{
    return {r.x + by, r.y + by, std::max(r.w - 2 * by, 0), std::max(r.h - 2 * by, 0)};
}

void PaintCheckBox(cairo_t* cr, const FBRect& r, const ControlView& view, const PanelStyle& style)
{
    // At r.h 20 the side is 13, the box starts 3 below the top and the caption 19 from the left; a
    // row lower than 13 shrinks the box to its height.
    const int side = std::min(r.h, 13);
    const FBRect box{r.x + 1, r.y + (r.h - side) / 2, side, side};
    FillRect(cr, box, style.field);
    StrokeRect(cr, box, view.enabled ? style.frame : style.disabledText);
    if (view.checked) {
        SetColour(cr, view.enabled ? style.check : style.disabledText);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, box.x + side * 0.22, box.y + side * 0.52);
        cairo_line_to(cr, box.x + side * 0.42, box.y + side * 0.75);
        cairo_line_to(cr, box.x + side * 0.80, box.y + side * 0.25);
        cairo_stroke(cr);
    }
    DrawText(cr, view.text, {box.x + side + 5, r.y, r.w - side - 6, r.h}, Align::Left, view.enabled, style);
}

void PaintList(cairo_t* cr, const FBRect& r, const ControlView& view, const PanelStyle& style)
{
    FillRect(cr, r, style.field);
    StrokeRect(cr, r, style.frame);
    const int arrow = std::min(r.h, 16);
    // The text stops short of the arrow's space: for w 100 and h 20 it spans 4 to 82, and the
    // triangle 87 to 95.
    DrawText(cr, view.text, {r.x + 4, r.y, r.w - arrow - 6, r.h}, Align::Left, view.enabled, style);
    SetColour(cr, view.enabled ? style.text : style.disabledText);
    const double cx = r.x + r.w - arrow / 2.0 - 1, cy = r.y + r.h / 2.0;
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_line_to(cr, cx, cy + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void PaintTabs(cairo_t* cr, const FBRect& r, const ControlView& view, const PanelStyle& style)
{
    // Without tabs the strip is the one page's header.
    FillRect(cr, r, style.field);
    const int count = static_cast<int>(view.items.size());
    for (int i = 0; i < count; ++i) {
        // Integer division drops the remainder: three tabs in 100 pixels are 33 wide each, and the
        // last pixel keeps the strip's field colour. With no tabs the loop does not run, so count
        // is never a zero divisor.
        const FBRect tab{r.x + i * (r.w / count), r.y, r.w / count, r.h};
        if (i == view.selected) FillRect(cr, tab, style.button);
        StrokeRect(cr, tab, style.frame);
        DrawText(cr, view.items[static_cast<std::size_t>(i)], tab, Align::Centre, view.enabled, style);
    }
}

}  // namespace

void PaintBackground(cairo_t* cr, const FBRect& bounds, const PanelStyle& style)
{
    FillRect(cr, bounds, style.background);
}

void PaintControl(cairo_t* cr, const PlacedControl& placed, const ControlView& view, const PanelStyle& style)
{
    // A region may come without a control, and this check also keeps the helpers from seeing an
    // empty rectangle.
    if (!placed.control || !view.visible || placed.rect.w <= 0 || placed.rect.h <= 0) return;
    const FBRect& r = placed.rect;
    switch (view.kind) {
    case ControlKind::Label: DrawText(cr, view.text, r, Align::Left, view.enabled, style); break;
    case ControlKind::Edit:
        FillRect(cr, r, style.field);
        StrokeRect(cr, r, style.frame);
        // The caption area starts 3 pixels in from the left and ends 1 before the right, clear of
        // the frame.
        DrawText(cr, view.text, Inset({r.x + 2, r.y, r.w - 2, r.h}, 1), Align::Left, view.enabled, style);
        break;
    case ControlKind::List: PaintList(cr, r, view, style); break;
    case ControlKind::CheckBox: PaintCheckBox(cr, r, view, style); break;
    case ControlKind::Button:
        // A disabled button is filled with the panel background, so only its grey frame and
        // caption show.
        FillRect(cr, r, view.enabled ? style.button : style.background);
        StrokeRect(cr, r, view.enabled ? style.frame : style.disabledText);
        DrawText(cr, view.text, Inset(r, 2), Align::Centre, view.enabled, style);
        break;
    case ControlKind::TabPanel: PaintTabs(cr, r, view, style); break;
    case ControlKind::Layout:
    case ControlKind::Other: break;
    }
}

void PaintBorder(cairo_t* cr, const PlacedControl& placed, const std::string& title, const PanelStyle& style)
{
    const FBRect& r = placed.rect;
    StrokeRect(cr, r, style.frame);
    if (title.empty()) return;
    // The title sits on the top edge, on a patch of background so the line stops for it.
    cairo_save(cr);
    // Measured at the same face and reduced size that DrawText uses below, so the patch matches
    // the drawn title.
    cairo_select_font_face(cr, "DejaVu Sans Condensed", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, style.fontSize - 1);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, title.c_str(), &extents);
    cairo_restore(cr);
    // Twelve high and starting 6 above the edge, the patch straddles the frame line, which must
    // already be drawn to be covered.
    const FBRect patch{r.x + 8, r.y - 6, static_cast<int>(extents.x_advance) + 8, 12};
    FillRect(cr, patch, style.background);
    PanelStyle small = style;
    small.fontSize = style.fontSize - 1;
    DrawText(cr, title, {patch.x + 4, patch.y, patch.w, patch.h}, Align::Left, true, small);
}

void PaintRegionOutline(cairo_t* cr, const PlacedControl& placed, const PanelStyle& style)
{
    const FBRect& r = placed.rect;
    // The dash pattern is context state; restoring it keeps later frames solid.
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.30, 0.75, 0.95);
    cairo_set_line_width(cr, 1.0);
    const double dashes[] = {3.0, 2.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, std::max(r.w - 1, 0), std::max(r.h - 1, 0));
    cairo_stroke(cr);
    cairo_restore(cr);
    PanelStyle tiny = style;
    tiny.fontSize = 7.0;
    tiny.text[0] = 0.30, tiny.text[1] = 0.75, tiny.text[2] = 0.95;
    DrawText(cr, placed.region, {r.x + 2, r.y, r.w - 2, 8}, Align::Left, true, tiny);
}

}  // namespace orhost::render
