#include "orhost_render/curves_picture.h"

#include "png_file.h"
#include "value_range.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace orhost::render {

namespace {

constexpr double kLeft = 78.0;  // room for value labels
constexpr double kRight = 24.0;
constexpr double kPlotTop = 30.0;  // room for the plot's title and legend
constexpr double kPlotBottom = 14.0;
constexpr double kTimeAxisHeight = 46.0;
const double kSeriesColours[][3] = {{0.95, 0.35, 0.30}, {0.40, 0.85, 0.40}, {0.35, 0.60, 1.00},
                                    {0.95, 0.80, 0.30}, {0.80, 0.45, 0.95}, {0.40, 0.85, 0.90}};

using Range = ValueRange;

// A round step giving about `wanted` intervals over span: 1, 2 or 5 times a power of ten.
double NiceStep(double span, int wanted)
{
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (raw <= factor * power) return factor * power;
    return 10.0 * power;
}

std::string Number(double value, double step)
{
    char text[32];
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(value) < step * 1e-6 ? 0.0 : value);
    return text;
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

void Grey(cairo_t* cr, double level) { cairo_set_source_rgb(cr, level, level, level); }

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double alignX = 0.0)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x - alignX * extents.x_advance, y);
    cairo_show_text(cr, text.c_str());
}

// Where one plot sits on the page and how its time and value map onto it.
struct PlotArea {
    double x0, x1, y0, y1;        // page rectangle of the curves
    Range time;                   // seconds at x0 and x1
    double low, high, valueStep;  // values at y1 and y0, and between the value grid's lines

    double X(double seconds) const { return x0 + (seconds - time.low) / (time.high - time.low) * (x1 - x0); }
    double Y(double value) const { return y1 - (value - low) / (high - low) * (y1 - y0); }
};

// The plot's rectangle, and its value range widened to whole grid steps around the
// series' values.
PlotArea LayOutPlot(const CurvePlot& plot, Range time, double top, double width, double height)
{
    Range values;
    for (const CurveSeries& series : plot.series)
        for (const auto& [seconds, value] : series.points) values.Take(value);
    if (values.Empty()) values = {0.0, 1.0};
    // A flat curve still gets a visible band around it, and a curve on the range's edge
    // stays off the frame.
    if (values.high - values.low < 1e-9) values = {values.low - 1.0, values.high + 1.0};
    const double pad = 0.04 * (values.high - values.low);
    values = {values.low - pad, values.high + pad};
    const double valueStep = NiceStep(values.high - values.low, 4);
    return {kLeft,
            width - kRight,
            top + kPlotTop,
            top + height - kPlotBottom,
            time,
            std::floor(values.low / valueStep) * valueStep,
            std::ceil(values.high / valueStep) * valueStep,
            valueStep};
}

// Background, value grid with its labels, time grid, frame and the unit beside the values.
void DrawPlotFrame(cairo_t* cr, const PlotArea& area, const std::string& unit, const std::vector<double>& timeTicks)
{
    cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
    cairo_rectangle(cr, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    for (double value = area.low; value <= area.high + area.valueStep * 1e-6; value += area.valueStep) {
        Grey(cr, 0.22);
        cairo_move_to(cr, area.x0, std::round(area.Y(value)) + 0.5);
        cairo_line_to(cr, area.x1, std::round(area.Y(value)) + 0.5);
        cairo_stroke(cr);
        Grey(cr, 0.75);
        Text(cr, area.x0 - 6, area.Y(value) + 4, Number(value, area.valueStep), 11.0, 1.0);
    }
    for (double tick : timeTicks) {
        Grey(cr, 0.22);
        cairo_move_to(cr, std::round(area.X(tick)) + 0.5, area.y0);
        cairo_line_to(cr, std::round(area.X(tick)) + 0.5, area.y1);
        cairo_stroke(cr);
    }
    Grey(cr, 0.45);
    cairo_rectangle(cr, area.x0 + 0.5, area.y0 + 0.5, area.x1 - area.x0 - 1, area.y1 - area.y0 - 1);
    cairo_stroke(cr);
    Grey(cr, 0.75);
    cairo_save(cr);
    cairo_translate(cr, 16, (area.y0 + area.y1) / 2);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, unit, 11.0, 0.5);
    cairo_restore(cr);
}

// The series as lines clipped to the plot; a value that is not finite breaks its line.
void DrawSeries(cairo_t* cr, const PlotArea& area, const std::vector<CurveSeries>& series)
{
    cairo_save(cr);
    cairo_rectangle(cr, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (std::size_t index = 0; index < series.size(); ++index) {
        const double* rgb = kSeriesColours[index % 6];
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        bool drawing = false;
        for (const auto& [seconds, value] : series[index].points) {
            if (!std::isfinite(value)) {  // a gap, not a line to nowhere
                drawing = false;
                continue;
            }
            if (drawing) cairo_line_to(cr, area.X(seconds), area.Y(value));
            else cairo_move_to(cr, area.X(seconds), area.Y(value));
            drawing = true;
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// The title on the left and the legend right-aligned on its line: a colour swatch then
// the label, for each series.
void DrawTitleAndLegend(cairo_t* cr, const PlotArea& area, const CurvePlot& plot, double top)
{
    Grey(cr, 0.92);
    Text(cr, area.x0, top + 19, plot.title, 13.0);
    double x = area.x1;
    for (std::size_t index = plot.series.size(); index-- > 0;) {
        const std::string& label = plot.series[index].label;
        cairo_set_font_size(cr, 12.0);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, label.c_str(), &extents);
        x -= extents.x_advance;
        Grey(cr, 0.85);
        cairo_move_to(cr, x, top + 19);
        cairo_show_text(cr, label.c_str());
        const double* rgb = kSeriesColours[index % 6];
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        cairo_set_line_width(cr, 3.0);
        cairo_move_to(cr, x - 22, top + 15);
        cairo_line_to(cr, x - 6, top + 15);
        cairo_stroke(cr);
        x -= 34;
    }
}

// One plot: frame, value grid and labels, the series, the title and the legend.
void DrawPlot(cairo_t* cr, const CurvePlot& plot, Range time, double top, double width, double height,
              const std::vector<double>& timeTicks)
{
    const PlotArea area = LayOutPlot(plot, time, top, width, height);
    DrawPlotFrame(cr, area, plot.unit, timeTicks);
    DrawSeries(cr, area, plot.series);
    DrawTitleAndLegend(cr, area, plot, top);
}

}  // namespace

Result WriteCurvesPng(const CurvesPicture& picture, const std::string& path, const CurvesPictureOptions& options)
{
    if (options.width <= kLeft + kRight + 10 || options.plotHeight <= kPlotTop + kPlotBottom + 10)
        return Result::Failure("The curves picture is too small to draw: " + std::to_string(options.width) +
                               " wide, plots " + std::to_string(options.plotHeight) + " high.");
    if (picture.plots.empty()) return Result::Failure("The curves picture \"" + path + "\" has no curve to draw.");
    Range time;
    for (const CurvePlot& plot : picture.plots)
        for (const CurveSeries& series : plot.series)
            for (const auto& [seconds, value] : series.points) time.Take(seconds);
    if (time.Empty())
        return Result::Failure("The curves picture \"" + path + "\" has no key to draw: the curves are empty.");
    if (time.high - time.low < 1e-9) time.high = time.low + 1.0;

    const int width = options.width;
    const int height = static_cast<int>(picture.plots.size()) * options.plotHeight + static_cast<int>(kTimeAxisHeight);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.16, 0.16, 0.17);
    cairo_paint(cr);

    // Time ticks on round seconds (or fractions of one), shared by every plot.
    const double step = NiceStep(time.high - time.low, 6);
    std::vector<double> ticks;
    for (double tick = std::ceil(time.low / step) * step; tick <= time.high + step * 1e-6; tick += step)
        ticks.push_back(tick);
    for (std::size_t index = 0; index < picture.plots.size(); ++index)
        DrawPlot(cr, picture.plots[index], time, static_cast<double>(index * options.plotHeight), width,
                 options.plotHeight, ticks);

    const double x0 = kLeft, x1 = width - kRight;
    const double axisTop = static_cast<double>(picture.plots.size() * options.plotHeight) - kPlotBottom;
    Grey(cr, 0.75);
    for (double tick : ticks) {
        const double x = x0 + (tick - time.low) / (time.high - time.low) * (x1 - x0);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, std::round(x) + 0.5, axisTop);
        cairo_line_to(cr, std::round(x) + 0.5, axisTop + 5);
        cairo_stroke(cr);
        Text(cr, x, axisTop + 18, picture.timeLabel ? picture.timeLabel(tick) : Seconds(tick), 11.0, 0.5);
    }
    Grey(cr, 0.6);
    Text(cr, (x0 + x1) / 2, height - 8, picture.timeAxisTitle, 11.0, 0.5);

    return WritePngFile(surface.get(), path, "curves picture");
}

}  // namespace orhost::render
