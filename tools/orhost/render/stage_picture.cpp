#include "orhost_render/stage_picture.h"

#include "png_file.h"
#include "value_range.h"

#include <cairo.h>

#include "orhost/host_side.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace orhost::render {

using namespace ORSDK2019;

namespace {

std::string NamespaceOf(const std::string& name)
{
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(0, colon);
}

void CollectBelow(const FBModel& model, StageSubject& subject)
{
    for (FBModel* child : model.Children.Snapshot()) {
        if (child->Is(FBModelMarker::TypeInfo)) {
            subject.markers.push_back(orhost::HostSide::GetGlobalTranslation(*child));
        } else if (child->Is(FBModelSkeleton::TypeInfo) && model.Is(FBModelSkeleton::TypeInfo)) {
            subject.bones.push_back(
                {orhost::HostSide::GetGlobalTranslation(model), orhost::HostSide::GetGlobalTranslation(*child)});
        }
        CollectBelow(*child, subject);
    }
}

using Range = ValueRange;

// A span under a metre is shown as a metre, so a lone point is no blow-up.
double ShownSpan(const Range& range) { return std::max(range.high - range.low, 100.0); }

// One view of the stage on the page: which world axes go right and up, and where it sits.
struct View {
    const char* title;
    std::size_t horizontal;  // world axis shown left to right
    std::size_t vertical;    // world axis shown bottom to top (top to bottom when flipped)
    bool flipVertical;
    double left, top, width, height;  // page rectangle of the drawing area
    double middleH, middleV;          // world values at the rectangle's centre
};

constexpr double kMargin = 30.0;
constexpr double kFrameMargin = 100.0;  // cm of stage shown around the skeletons
constexpr double kTitleHeight = 22.0;
constexpr double kCaptionHeight = 30.0;
const double kSubjectColours[][3] = {{0.95, 0.55, 0.20}, {0.30, 0.70, 0.95}, {0.55, 0.85, 0.35},
                                     {0.90, 0.40, 0.70}, {0.95, 0.85, 0.30}, {0.60, 0.55, 0.95}};
const double kUnlabeledColour[3] = {0.75, 0.75, 0.75};

void ToPage(const View& view, double scale, const FBVector3d& p, double* x, double* y)
{
    const double h = (p.mValue[view.horizontal] - view.middleH) * scale;
    const double v = (p.mValue[view.vertical] - view.middleV) * scale;
    *x = view.left + view.width / 2 + h;
    *y = view.top + view.height / 2 + (view.flipVertical ? v : -v);
}

bool Shows(const View& view, double scale, const FBVector3d& p)
{
    double x, y;
    ToPage(view, scale, p, &x, &y);
    return x >= view.left && x <= view.left + view.width && y >= view.top && y <= view.top + view.height;
}

void SetColour(cairo_t* cr, const double* rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], alpha);
}

void DrawText(cairo_t* cr, double x, double y, const std::string& text, double size, double grey = 0.9)
{
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// Grid lines every metre (the world origin's lines brighter), so a person reads distances
// and heights off the picture.
void DrawGrid(cairo_t* cr, const View& view, double scale)
{
    cairo_save(cr);
    cairo_rectangle(cr, view.left, view.top, view.width, view.height);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.0);
    const auto lines = [&](double middle, double pixels, auto&& draw) {
        const double halfSpan = pixels / (2 * scale);
        for (double at = std::floor((middle - halfSpan) / 100.0) * 100.0; at <= middle + halfSpan; at += 100.0) {
            const double level = std::abs(at) < 1e-6 ? 0.45 : 0.24;
            cairo_set_source_rgb(cr, level, level, level);
            draw(std::round((at - middle) * scale) + 0.5);
            cairo_stroke(cr);
        }
    };
    lines(view.middleH, view.width, [&](double offset) {
        cairo_move_to(cr, view.left + view.width / 2 + offset, view.top);
        cairo_line_to(cr, view.left + view.width / 2 + offset, view.top + view.height);
    });
    lines(view.middleV, view.height, [&](double offset) {
        const double y = view.top + view.height / 2 + (view.flipVertical ? offset : -offset);
        cairo_move_to(cr, view.left, y);
        cairo_line_to(cr, view.left + view.width, y);
    });
    cairo_restore(cr);
}

void DrawSubject(cairo_t* cr, const View& view, double scale, const StageSubject& subject, const double* colour)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2.5);
    SetColour(cr, colour);
    for (const StageBone& bone : subject.bones) {
        double x0, y0, x1, y1;
        ToPage(view, scale, bone.from, &x0, &y0);
        ToPage(view, scale, bone.to, &x1, &y1);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    SetColour(cr, colour, subject.bones.empty() ? 0.9 : 0.7);
    for (const FBVector3d& marker : subject.markers) {
        double x, y;
        ToPage(view, scale, marker, &x, &y);
        cairo_arc(cr, x, y, 2.2, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    if (subject.bones.empty()) return;  // unlabeled dots are named in the legend

    // The name goes above the subject's highest point on the page, centred on it.
    double top = std::numeric_limits<double>::infinity(), sumX = 0;
    int count = 0;
    const auto take = [&](const FBVector3d& p) {
        double x, y;
        ToPage(view, scale, p, &x, &y);
        top = std::min(top, y);
        sumX += x;
        ++count;
    };
    for (const StageBone& bone : subject.bones) take(bone.to);
    for (const FBVector3d& marker : subject.markers) take(marker);
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, subject.name.c_str(), &extents);
    SetColour(cr, colour);
    cairo_move_to(cr, sumX / count - extents.x_advance / 2, top - 8);
    cairo_show_text(cr, subject.name.c_str());
}

}  // namespace

StageSnapshot CollectStage(const FBModel& root)
{
    StageSnapshot stage;
    for (FBModel* subjectModel : root.Children.Snapshot()) {
        StageSubject subject;
        subject.name = NamespaceOf(subjectModel->LongName.Get().str());
        CollectBelow(*subjectModel, subject);
        if (!subject.bones.empty() || !subject.markers.empty()) stage.subjects.push_back(std::move(subject));
    }
    return stage;
}

namespace {

// The world box the views frame: the skeletons with a metre around them, and the floor;
// markers of a group without bones that drift outside are left out (the legend counts
// them). With no skeleton at all, every marker is framed. False when nothing is there.
bool FrameStage(const StageSnapshot& stage, Range ranges[3])
{
    const bool anySkeleton = std::any_of(stage.subjects.begin(), stage.subjects.end(),
                                         [](const StageSubject& subject) { return !subject.bones.empty(); });
    for (const StageSubject& subject : stage.subjects) {
        if (anySkeleton && subject.bones.empty()) continue;
        for (const StageBone& bone : subject.bones)
            for (std::size_t axis = 0; axis < 3; ++axis)
                ranges[axis].Take(bone.from.mValue[axis]), ranges[axis].Take(bone.to.mValue[axis]);
        for (const FBVector3d& marker : subject.markers)
            for (std::size_t axis = 0; axis < 3; ++axis) ranges[axis].Take(marker.mValue[axis]);
    }
    if (ranges[0].Empty()) return false;
    for (std::size_t axis = 0; axis < 3; ++axis)
        ranges[axis] = {ranges[axis].low - kFrameMargin, ranges[axis].high + kFrameMargin};
    ranges[1].Take(0.0);  // the floor
    return true;
}

// The page: the front view above the top view, both at one scale.
struct StageLayout {
    double scale;  // page pixels per world centimetre
    View front, top;
    int width, height;
};

StageLayout LayOutStage(const Range ranges[3], const StagePictureOptions& options)
{
    // One scale for both views: the stage's width fills the picture unless a view would
    // then be taller than allowed.
    const double drawable = options.maxViewHeight - 2 * kMargin;
    const double scale = std::min({(options.width - 2 * kMargin) / ShownSpan(ranges[0]),
                                   drawable / ShownSpan(ranges[1]), drawable / ShownSpan(ranges[2])});
    View front{"Front  (X right, Y up)", 0, 1, false, 0, 0, 0, 0, ranges[0].Middle(), ranges[1].Middle()};
    View top{"Top  (X right, Z down the page)", 0, 2, true, 0, 0, 0, 0, ranges[0].Middle(), ranges[2].Middle()};
    front.width = top.width = options.width;
    front.top = kCaptionHeight + kTitleHeight;
    front.height = ShownSpan(ranges[1]) * scale + 2 * kMargin;
    top.top = front.top + front.height + kTitleHeight;
    top.height = ShownSpan(ranges[2]) * scale + 2 * kMargin;
    return {scale, front, top, options.width, static_cast<int>(std::ceil(top.top + top.height))};
}

// One view: its background, grid and subjects clipped to it, and its title above.
void DrawView(cairo_t* cr, const View& view, double scale, const StageSnapshot& stage)
{
    cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
    cairo_rectangle(cr, view.left, view.top, view.width, view.height);
    cairo_fill(cr);
    DrawGrid(cr, view, scale);
    cairo_save(cr);
    cairo_rectangle(cr, view.left, view.top, view.width, view.height);
    cairo_clip(cr);
    int colour = 0;
    for (const StageSubject& subject : stage.subjects)
        DrawSubject(cr, view, scale, subject, subject.bones.empty() ? kUnlabeledColour : kSubjectColours[colour++ % 6]);
    cairo_restore(cr);
    DrawText(cr, view.left + 10, view.top - 6, view.title, 12.0, 0.75);
}

// What the marks mean and how big the grid is, and for each group without bones how many
// of its markers fall outside the views.
std::string StageLegend(const StageSnapshot& stage, const StageLayout& layout)
{
    std::string legend = "lines: bones   dots: markers   grid: 1 m";
    for (const StageSubject& subject : stage.subjects) {
        if (!subject.bones.empty()) continue;
        const auto outside = std::count_if(subject.markers.begin(), subject.markers.end(), [&](const FBVector3d& p) {
            return !Shows(layout.front, layout.scale, p) || !Shows(layout.top, layout.scale, p);
        });
        legend += "   grey dots: " + subject.name;
        if (outside > 0)
            legend += " (" + std::to_string(outside) + " of " + std::to_string(subject.markers.size()) +
                      " outside the views)";
    }
    return legend;
}

}  // namespace

Result WriteStagePng(const StageSnapshot& stage, const std::string& path, const StagePictureOptions& options)
{
    if (options.width <= 4 * kMargin || options.maxViewHeight <= 4 * kMargin)
        return Result::Failure("The stage picture is too small to draw: " + std::to_string(options.width) +
                               " wide, views up to " + std::to_string(options.maxViewHeight) + " high.");
    Range ranges[3];
    if (!FrameStage(stage, ranges))
        return Result::Failure("The stage picture \"" + path +
                               "\" has nothing to show: no bound model holds a bone or a marker.");
    const StageLayout layout = LayOutStage(ranges, options);

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
    cairo_paint(cr);
    for (const View* view : {&layout.front, &layout.top}) DrawView(cr, *view, layout.scale, stage);

    DrawText(cr, 10, 20, options.caption.empty() ? "Stage" : options.caption, 14.0);
    const std::string legend = StageLegend(stage, layout);
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, legend.c_str(), &extents);
    DrawText(cr, layout.width - extents.x_advance - 12, 20, legend, 12.0, 0.7);

    return WritePngFile(surface.get(), path, "stage picture");
}

}  // namespace orhost::render
