// Model binding: gives every template below the root a scene model of its own (a null per
// subject and for the unlabeled group, a marker per marker and slot, a skeleton per
// segment) arranged as the templates are, finding models that already stand in the scene
// by name instead of making them again; and the show passes the settings drive.
//
// Locking: the binding and the show passes hold mTemplateMutex, so evaluation never walks
// the node maps while a binding's build files new nodes, and a show pass never walks a
// template map that a build or clean-up is changing.
#include "device/optical_device.h"

#include <algorithm>
#include <string>

using namespace ORSDK2019;

namespace {

constexpr const char* kSubjectModelSuffix = ":RootNode";
constexpr const char* kUnlabeledPrefix = "Unlabeled";
constexpr int kMostSubjectRenamings = 100;
constexpr const char* kBoundStatus = "Model bound, good to go.";

const FBColor kMarkerColor(0.3, 0.9, 1.0);
constexpr auto kMarkerShading = static_cast<FBModelShadingMode>(1);

std::string NameOf(const FBComponent* component) { return component->LongName.Get().str(); }

// The first nine characters are "Unlabeled"; a shorter name does not qualify.
bool BeginsWithUnlabeled(const std::string& name) { return name.rfind(kUnlabeledPrefix, 0) == 0; }

void StyleMarker(FBModel* model)
{
    auto* marker = static_cast<FBModelMarker*>(model);
    marker->Color = kMarkerColor;
    marker->ShadingMode = kMarkerShading;
}

bool IsMarkerModel(const FBModel* model) { return model && model->Is(FBModelMarker::TypeInfo); }

// Whether ancestor is model itself or stands above it in the scene. Keeps the hierarchy pass
// from putting a skeleton under one of its own descendants when the user rearranged models
// that the binding finds again by name: that would make a loop in the scene.
bool IsSelfOrAncestor(const FBModel* ancestor, FBModel* model)
{
    for (FBModel* walk = model; walk; walk = walk->Parent.Get())
        if (walk == ancestor) return true;
    return false;
}

}  // namespace

bool TrelmSimpleDeviceOptical::ModelTemplateBindNotify(FBModel*, int index, FBModelTemplate* modelTemplate)
{
    const bool busy = GetObjectStatus(kFBStatusCreating) || GetObjectStatus(kFBStatusMerging) ||
                      GetObjectStatus(kFBStatusDestroying);
    if (!modelTemplate || !modelTemplate->Model.Get() || busy) return true;

    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return true;  // leave the binding as it was rather than block the host
    // The host offers every template of the tree for binding. Only the root's binding
    // rebuilds the tree: taking a subject or segment template as the root would leave the
    // real root unowned and hand the subject template to both the root and the subject
    // map, which shutdown would then delete twice. The user's own binding of such a
    // template stays as the host made it.
    if (mRootTemplate && modelTemplate != mRootTemplate) return true;

    mRootTemplate = modelTemplate;
    mRootTemplateIndex = index;
    BuildModelTemplates();
    BindModels();

    FBModel* root = modelTemplate->Model.Get();
    for (int i = 0; i < root->Children.GetCount(); ++i) {
        FBModel* child = root->Children[i];
        if (!child) continue;
        for (int j = 0; j < child->Children.GetCount(); ++j) {
            FBModel* grandchild = child->Children[j];
            if (IsMarkerModel(grandchild)) StyleMarker(grandchild);
        }
    }

    ShowSegmentModels(mStreamBones);
    ShowMarkerModels(mStreamMarkers);
    ShowUnlabeledMarkerModels(mStreamUnlabeledMarkers);

    Status = kBoundStatus;
    mModelBound = true;
    if (mOnlineOnFirstBind) {
        Online = true;
        mOnlineOnFirstBind = false;
    }
    return true;
}

void TrelmSimpleDeviceOptical::BindModels()
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns() || !mRootTemplate) return;
    FBModel* root = mRootTemplate->Model.Get();
    if (!root) return;

    for (const auto& [subjectName, subject] : mSubjectTemplates) {
        if (!subject) continue;
        std::string candidate = subjectName + kSubjectModelSuffix;
        FBModel* model = subject->Model.Get();
        if (model) {
            const std::string numberedPrefix = subjectName + " ";
            for (int i = 0; i < root->Children.GetCount(); ++i) {
                FBModel* child = root->Children[i];
                if (!child) continue;
                const std::string childName = NameOf(child);
                if (childName == candidate || NamespaceOf(childName).compare(0, numberedPrefix.size(), numberedPrefix) == 0) {
                    model = child;
                    break;
                }
            }
        } else {
            for (int renamings = 1; FBFindModelByLabelName(candidate.c_str()) && renamings <= kMostSubjectRenamings;
                 ++renamings)
                candidate = subjectName + " " + std::to_string(renamings) + kSubjectModelSuffix;
            model = new FBModelNull(candidate.c_str());
            model->Show = true;
            root->Children.Add(model);
            if (std::find(mCreatedModels.begin(), mCreatedModels.end(), root) == mCreatedModels.end())
                mCreatedModels.push_back(root);
        }
        subject->Model = model;
    }

    for (const auto& [key, marker] : mMarkerTemplates) {
        if (!marker) continue;
        FBModelTemplate* parent = FindParentTemplate(mRootTemplate, marker);
        FBModel* parentModel = parent ? parent->Model.Get() : nullptr;
        FBModel* model = nullptr;
        std::string wanted;
        if (parentModel) {
            wanted = NamespaceOf(NameOf(parentModel)) + ":" + ShortNameOf(NameOf(marker));
            for (int i = 0; i < parentModel->Children.GetCount(); ++i) {
                FBModel* child = parentModel->Children[i];
                if (IsMarkerModel(child) && NameOf(child) == wanted) {
                    model = child;
                    break;
                }
            }
        } else {
            wanted = key;
            model = FBFindModelByLabelName(key.c_str());
        }
        if (!model) {
            model = new FBModelMarker(wanted.c_str());
            model->Show = true;
            StyleMarker(model);
            if (parentModel) parentModel->Children.Add(model);
        }
        marker->Model = model;
    }

    for (const auto& [key, segment] : mSegmentTemplates) {
        if (!segment) continue;
        FBModelTemplate* parent = FindParentTemplate(mRootTemplate, segment);
        FBModelTemplate* climb = parent;
        while (climb && !IsSubjectTemplate(climb)) climb = FindParentTemplate(mRootTemplate, climb);
        FBModelTemplate* anchor = climb && climb->Model.Get() ? climb : parent;
        FBModel* anchorModel = anchor ? anchor->Model.Get() : nullptr;
        FBModel* model = nullptr;
        std::string wanted;
        if (anchorModel) {
            wanted = NamespaceOf(NameOf(anchorModel)) + ":" + ShortNameOf(NameOf(segment));
            model = FindDescendantModel(anchorModel, wanted);
        } else {
            wanted = key;
            model = FBFindModelByLabelName(key.c_str());
        }
        if (!model) {
            model = new FBModelSkeleton(wanted.c_str());
            model->Show = true;
        }
        segment->Model = model;
    }

    for (const auto& [key, segment] : mSegmentTemplates) {
        FBModel* model = segment ? segment->Model.Get() : nullptr;
        if (!model) continue;
        FBModelTemplate* parent = FindParentTemplate(mRootTemplate, segment);
        FBModel* parentModel = parent ? parent->Model.Get() : nullptr;
        if (!parentModel || parentModel->Children.Find(model) >= 0) continue;
        if (IsSelfOrAncestor(model, parentModel)) continue;
        parentModel->Children.Add(model);
    }
}

void TrelmSimpleDeviceOptical::ShowSegmentModels(bool show)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    for (const auto& [key, segment] : mSegmentTemplates)
        if (FBModel* model = segment ? segment->Model.Get() : nullptr) model->Show = show;
}

void TrelmSimpleDeviceOptical::ShowMarkerModels(bool show)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    for (const auto& [key, marker] : mMarkerTemplates) {
        FBModel* model = marker ? marker->Model.Get() : nullptr;
        if (!model || !FindParentTemplate(mRootTemplate, marker)) continue;
        if (!BeginsWithUnlabeled(NameOf(model))) model->Show = show;
    }
}

void TrelmSimpleDeviceOptical::ShowUnlabeledMarkerModels(bool show)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    for (const auto& [key, marker] : mMarkerTemplates) {
        FBModel* model = marker ? marker->Model.Get() : nullptr;
        if (!model || !FindParentTemplate(mRootTemplate, marker)) continue;
        if (BeginsWithUnlabeled(NameOf(model))) model->Show = show;
    }
}

FBModel* TrelmSimpleDeviceOptical::FindDescendantModel(FBModel* model, const std::string& name)
{
    if (!model) return nullptr;
    for (int i = 0; i < model->Children.GetCount(); ++i) {
        FBModel* child = model->Children[i];
        if (!child) continue;
        if (NameOf(child) == name) return child;
        if (FBModel* found = FindDescendantModel(child, name)) return found;
    }
    return nullptr;
}

bool TrelmSimpleDeviceOptical::IsSubjectTemplate(FBModelTemplate* modelTemplate)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return false;
    for (const auto& [name, subject] : mSubjectTemplates)
        if (subject == modelTemplate) return true;
    return false;
}
