/*
 * Draws the demo's stage and curves pictures from the bound models and the recorded take.
 * WriteStagePicture collects the stage below a root model and passes it on with a caption.
 * WriteCurvesPicture has PlotOf gather the keys of two output nodes, hip translation and left knee
 * rotation of one subject, and labels the time axis in timecode. A missing template, node or key
 * ends the picture with a message before anything is written.
 */
#include "demo_pictures.h"

#include "orhost_render/curves_picture.h"
#include "orhost_render/stage_picture.h"

#include "orhost/host_side.h"
#include <cmath>

namespace orhost::cli {

using namespace ORSDK2019;

namespace {

// The template's output node of a data type ("Lcl Translation", "Lcl Rotation").
FBAnimationNode* NodeOf(FBModelTemplate* modelTemplate, const std::string& dataType)
{
    // The first match wins; null tells PlotOf that the template has no such node.
    for (FBAnimationNode* node : modelTemplate->AnimationNodes.Snapshot())
        if (node->GetDataType() == dataType) return node;
    return nullptr;
}

// The take's keys of one output node as three series, X, Y and Z.
Result PlotOf(Host& host, FBDevice* device, const std::string& segmentKey, const std::string& nodeName,
              const std::string& title, const std::string& unit, render::CurvePlot* plot)
{
    FBModelTemplate* segment = host.FindTemplate(device, segmentKey);
    if (!segment) return Result::Failure("The device has no template \"" + segmentKey + "\" to draw curves of.");
    FBAnimationNode* node = NodeOf(segment, nodeName);
    if (!node) return Result::Failure("The template \"" + segmentKey + "\" has no \"" + nodeName + "\" node.");
    plot->title = title;
    plot->unit = unit;
    // The order matters: the series index is also the index into a key's value, so 0 is X, 1 is Y
    // and 2 is Z.
    plot->series = {{"X", {}}, {"Y", {}}, {"Z", {}}};
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(*host.CurrentTake())) {
        // Curves are matched by node identity, so equally named nodes of other subjects do not mix
        // in.
        if (recorded.source != node || !recorded.curve) continue;
        for (const FBAnimationKey& key : orhost::HostSide::GetKeys(*recorded.curve))
            for (int axis = 0; axis < 3; ++axis)
                plot->series[axis].points.emplace_back(key.mTime.GetSecondDouble(), key.mValue[axis]);
    }
    // Checking one series is enough, since each key adds a point to all three.
    if (plot->series[0].points.empty())
        return Result::Failure("The take holds no keys of \"" + segmentKey + "\" " + nodeName +
                               ": nothing was recorded for it.");
    return Result::Success();
}

}  // namespace

Result WriteStagePicture(const FBModel& root, const std::string& path, const std::string& caption)
{
    render::StagePictureOptions options;
    options.caption = caption;
    return render::WriteStagePng(render::CollectStage(root), path, options);
}

Result WriteCurvesPicture(Host& host, FBDevice* device, const std::string& subject, FBTimeCode::Rate rate,
                          const std::string& path)
{
    // Template keys repeat the subject name: subject "S1" gives "S1:S1_Hips".
    const std::string hips = subject + ":" + subject + "_Hips";
    const std::string knee = subject + ":" + subject + "_LeftLeg";
    render::CurvesPicture picture;
    picture.plots.resize(2);
    if (Result made = PlotOf(host, device, hips, "Lcl Translation", hips + "   Lcl Translation", "cm",
                             &picture.plots[0]);
        !made)
        return made;
    if (Result made = PlotOf(host, device, knee, "Lcl Rotation", knee + " (left knee)   Lcl Rotation", "degrees",
                             &picture.plots[1]);
        !made)
        return made;
    picture.timeAxisTitle = "take time (timecode)";
    picture.timeLabel = [rate](double seconds) {
        FBTimeCode code(rate);
        // Rounded to the nearest tick, because cutting off a floating-point value just below a
        // frame boundary would label it with the frame before.
        code.SetTime(FBTime(std::llround(seconds * static_cast<double>(FBTime::kTicksPerSecond))));
        return code.AsString();
    };
    return render::WriteCurvesPng(picture, path);
}

}  // namespace orhost::cli
