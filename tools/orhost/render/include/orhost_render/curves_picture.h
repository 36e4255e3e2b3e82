// A picture of recorded curves over a take: one plot per channel group stacked top to
// bottom, each with its own value axis, a shared time axis labelled in timecode, and a
// legend per plot.
//
//   orhost::render::CurvePlot hips{"Alpha:Alpha_Hips  Lcl Translation", "cm", {}};
//   hips.series.push_back({"X", {{0.0, 12.5}, {0.008, 12.7}}});     // (seconds, value)
//   orhost::render::CurvesPicture picture{{hips}, [](double s) { return FormatSomehow(s); }};
//   if (auto written = orhost::render::WriteCurvesPng(picture, "curves.png"); !written) ...
//
// Times are seconds on the take's time line (FBTime::GetSecondDouble of the keys); the
// label function turns a tick position into its text (timecode for a take recorded with
// timecode). Series are drawn as lines through their points in the given order, which must
// be time order. Pure data in, file out: no host state is read. Thread-safe.
#pragma once

#include "orhost/host.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orhost::render {

struct CurveSeries {
    std::string label;                              // legend entry, e.g. "X"
    std::vector<std::pair<double, double>> points;  // (seconds, value), in time order
};

struct CurvePlot {
    std::string title;  // e.g. "Alpha:Alpha_Hips  Lcl Translation"
    std::string unit;   // value axis unit, e.g. "cm", "deg"
    std::vector<CurveSeries> series;
};

struct CurvesPicture {
    std::vector<CurvePlot> plots;
    // Text of a time-axis tick; empty: seconds with three decimals.
    std::function<std::string(double seconds)> timeLabel;
    std::string timeAxisTitle = "timecode";
};

struct CurvesPictureOptions {
    int width = 1000;
    int plotHeight = 260;  // per plot
};

// Fails, with a message, when the file cannot be written, a size is not positive, there is
// no plot, or no plot holds a single point.
Result WriteCurvesPng(const CurvesPicture& picture, const std::string& path, const CurvesPictureOptions& options = {});

}  // namespace orhost::render
