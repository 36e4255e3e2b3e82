#include "orhost_render/stage_picture.h"

#include <cairo.h>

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
            subject.markers.push_back(child->GetGlobalTranslation());
        } else if (child->Is(FBModelSkeleton::TypeInfo) && model.Is(FBModelSkeleton::TypeInfo)) {
            subject.bones.push_back({model.GetGlobalTranslation(), child->GetGlobalTranslation()});
        }
        CollectBelow(*child, subject);
    }
}

// One view of the stage: which two world axes go right and up on the page.
struct View {
    const char* title;
    int horizontal;   // world axis shown left to right
    int vertical;     // world axis shown bottom to top
    bool flipVertical;
};
constexpr View kFront{"Front (X right, Y up)", 0, 1, false};
// Looking down, +Z comes towards the viewer, so it points down the page.
constexpr View kTop{"Top (X right, Z down the page)", 0, 2, true};

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void Take(double value) { low = std::min(low, value); high = std::max(high, value); }
    double Span() const { return high - low; }
    double Middle() const { return 0.5 * (low + high); }
};

struct Page {
    double scale;       // pixels per centimetre
    double middle[3];   // world point at the centre of a view
    int width;
    int height;
    int top;            // first pixel row below the caption
};

constexpr double kMargin = 36.0;
constexpr int kCaptionHeight = 30;
const double kSubjectColours[][3] = {{0.95, 0.55, 0.20}, {0.30, 0.70, 0.95}, {0.55, 0.85, 0.35},
                                     {0.90, 0.40, 0.70}, {0.95, 0.85, 0.30}, {0.60, 0.55, 0.95}};
const double kUnlabeledColour[3] = {0.75, 0.75, 0.75};

void ToPage(const Page& page, const View& view, int viewIndex, const FBVector3d& p, double* x, double* y)
{
    const double h = (p.mValue[view.horizontal] - page.middle[view.horizontal]) * page.scale;
    double v = (p.mValue[view.vertical] - page.middle[view.vertical]) * page.scale;
    if (view.flipVertical) v = -v;
    *x = viewIndex * page.width + page.width / 2.0 + h;
    *y = page.top + (page.height - page.top) / 2.0 - v;
}

void SetColour(cairo_t* cr, const double* rgb, double alpha = 1.0) { cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], alpha); }

// Grid lines every metre, so a person reads distances and heights off the picture.
void DrawGrid(cairo_t* cr, const Page& page, const View& view, int viewIndex)
{
    const double left = viewIndex * page.width;
    cairo_save(cr);
    cairo_rectangle(cr, left, page.top, page.width, page.height - page.top);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.0);
    for (int axis : {view.horizontal, view.vertical}) {
        const double halfSpan = (axis == view.horizontal ? page.width : page.height) / (2.0 * page.scale);
        const double first = std::floor((page.middle[axis] - halfSpan) / 100.0) * 100.0;
        for (double at = first; at <= page.middle[axis] + halfSpan; at += 100.0) {
            FBVector3d p(page.middle[0], page.middle[1], page.middle[2]);
            p.mValue[axis] = at;
            double x, y;
            ToPage(page, view, viewIndex, p, &x, &y);
            const bool origin = std::abs(at) < 1e-6;
            cairo_set_source_rgb(cr, origin ? 0.42 : 0.24, origin ? 0.42 : 0.24, origin ? 0.42 : 0.24);
            if (axis == view.horizontal) {
                cairo_move_to(cr, std::round(x) + 0.5, page.top);
                cairo_line_to(cr, std::round(x) + 0.5, page.height);
            } else {
                cairo_move_to(cr, left, std::round(y) + 0.5);
                cairo_line_to(cr, left + page.width, std::round(y) + 0.5);
            }
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
}

void DrawSubject(cairo_t* cr, const Page& page, const View& view, int viewIndex, const StageSubject& subject,
                 const double* colour)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 2.5);
    SetColour(cr, colour);
    for (const StageBone& bone : subject.bones) {
        double x0, y0, x1, y1;
        ToPage(page, view, viewIndex, bone.from, &x0, &y0);
        ToPage(page, view, viewIndex, bone.to, &x1, &y1);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    SetColour(cr, colour, subject.bones.empty() ? 0.9 : 0.65);
    for (const FBVector3d& marker : subject.markers) {
        double x, y;
        ToPage(page, view, viewIndex, marker, &x, &y);
        cairo_arc(cr, x, y, 2.2, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    // The label goes above the subject's highest point on the page, centred on it.
    double labelX = 0, labelY = std::numeric_limits<double>::infinity(), sumX = 0;
    int count = 0;
    auto take = [&](const FBVector3d& p) {
        double x, y;
        ToPage(page, view, viewIndex, p, &x, &y);
        labelY = std::min(labelY, y);
        sumX += x;
        ++count;
    };
    for (const StageBone& bone : subject.bones) take(bone.to);
    for (const FBVector3d& marker : subject.markers) take(marker);
    if (count == 0 || subject.bones.empty()) return;   // unlabeled dots are named in the legend
    labelX = sumX / count;
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, subject.name.c_str(), &extents);
    SetColour(cr, colour);
    cairo_move_to(cr, labelX - extents.width / 2, labelY - 8);
    cairo_show_text(cr, subject.name.c_str());
}

void DrawText(cairo_t* cr, double x, double y, const std::string& text, double size, double grey = 0.9)
{
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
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

Result WriteStagePng(const StageSnapshot& stage, const std::string& path, const StagePictureOptions& options)
{
    if (options.viewWidth <= 0 || options.viewHeight <= 0)
        return Result::Failure("The stage picture needs a size above zero, not " + std::to_string(options.viewWidth) +
                               " x " + std::to_string(options.viewHeight) + ".");
    Range ranges[3];
    for (const StageSubject& subject : stage.subjects) {
        for (const StageBone& bone : subject.bones)
            for (int axis = 0; axis < 3; ++axis) ranges[axis].Take(bone.from.mValue[axis]), ranges[axis].Take(bone.to.mValue[axis]);
        for (const FBVector3d& marker : subject.markers)
            for (int axis = 0; axis < 3; ++axis) ranges[axis].Take(marker.mValue[axis]);
    }
    if (!(ranges[0].Span() >= 0))
        return Result::Failure("The stage picture \"" + path + "\" has nothing to show: no bound model holds a bone or "
                               "a marker.");

    Page page{};
    page.width = options.viewWidth;
    page.height = options.viewHeight + kCaptionHeight;
    page.top = kCaptionHeight + 22;
    const double usableWidth = page.width - 2 * kMargin;
    const double usableHeight = page.height - page.top - 2 * kMargin;
    // One scale for both views; a span under 1 m is shown as 1 m so a lone point is no blow-up.
    const double spanH = std::max(ranges[0].Span(), 100.0);
    const double spanV = std::max({ranges[1].Span(), ranges[2].Span(), 100.0});
    page.scale = std::min(usableWidth / spanH, usableHeight / spanV);
    for (int axis = 0; axis < 3; ++axis) page.middle[axis] = ranges[axis].Middle();

    const int width = 2 * page.width;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, page.height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
    cairo_paint(cr);

    const View views[2] = {kFront, kTop};
    for (int index = 0; index < 2; ++index) {
        DrawGrid(cr, page, views[index], index);
        int colour = 0;
        for (const StageSubject& subject : stage.subjects) {
            const double* rgb = subject.bones.empty() ? kUnlabeledColour : kSubjectColours[colour++ % 6];
            DrawSubject(cr, page, views[index], index, subject, rgb);
        }
        DrawText(cr, index * page.width + 10, page.top - 6, views[index].title, 12.0, 0.75);
    }
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, page.width + 0.5, kCaptionHeight);
    cairo_line_to(cr, page.width + 0.5, page.height);
    cairo_stroke(cr);

    DrawText(cr, 10, 20, options.caption.empty() ? "Stage" : options.caption, 14.0);
    // Legend: what the marks mean and how big the grid is.
    std::string legend = "lines: bones   dots: markers   grid: 1 m";
    for (const StageSubject& subject : stage.subjects)
        if (subject.bones.empty()) legend += "   grey dots: " + subject.name;
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, legend.c_str(), &extents);
    DrawText(cr, width - extents.width - 12, 20, legend, 12.0, 0.7);

    cairo_surface_flush(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        return Result::Failure("Cannot write the stage picture \"" + path + "\": " + cairo_status_to_string(status) + ".");
    return Result::Success();
}

}  // namespace orhost::render
