// Model binding: gives every template below the root a scene model of its own (a null per
// subject and for the unlabeled group, a marker per marker and slot, a skeleton per
// segment) arranged as the templates are, finding models that already stand in the scene
// by name instead of making them again; and the show passes the settings drive.
//
// BindModels runs one pass per kind, in this order: subjects (BindSubjectModels), markers
// and slots (BindMarkerModels), segments (BindSegmentModels), then the segment hierarchy
// (PlaceSegmentModels); the notification then colours the markers (StyleMarkersBelow) and
// runs the show passes. Each pass walks its template map once and finds parents, anchors
// and models through tables made once per binding, so a binding costs time linear in the
// templates: no search of a growing list per template.
//
// Locking: the binding and the show passes hold mTemplateMutex, so evaluation never walks
// the node maps while a binding's build files new nodes, and a show pass never walks a
// template map that a build or clean-up is changing.
#include "device/address_map.h"
#include "device/flat_probe_table.h"
#include "device/optical_device.h"
#include "reader/scene_records.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace ORSDK2019;

namespace {

constexpr const char* kSubjectModelSuffix = ":RootNode";
constexpr int kMostSubjectRenamings = 100;
constexpr const char* kBoundStatus = "Model bound, good to go.";

const FBColor kMarkerColor(0.3, 0.9, 1.0);
constexpr auto kMarkerShading = kFBModelShadingHard;

std::string NameOf(const FBComponent* component) { return component->LongName.Get().str(); }

void StyleMarker(FBModel* model)
{
    auto* marker = static_cast<FBModelMarker*>(model);
    marker->Color = kMarkerColor;
    marker->ShadingMode = kMarkerShading;
}

bool IsMarkerModel(const FBModel* model) { return model && model->Is(FBModelMarker::TypeInfo); }

// Whether ancestor is model itself or stands above it in the scene. Keeps the hierarchy pass
// from putting a skeleton under one of its own descendants when the user rearranged models
// that the binding finds again by name: that would make a loop in the scene. A model
// without children stands above nothing, which spares the walk up a long chain.
bool IsSelfOrAncestor(FBModel* ancestor, FBModel* model)
{
    if (ancestor == model) return true;
    if (ancestor->Children.GetCount() == 0) return false;
    for (FBModel* walk = model; walk; walk = walk->Parent.Get())
        if (walk == ancestor) return true;
    return false;
}

// The parent that FindParentTemplate from the root gives, for every template below the
// root, found in one depth-first walk in child-list order (the first parent met wins, as
// there). A subtree met again through a second parent is not walked again: every link in it
// has its first parent already. Without this, a binding asked once per template and per
// level of a bone chain, which made big scenes quadratic and deep chains cubic.
class TemplateParents {
public:
    // expectedCount: about how many templates stand below the root (room made at once).
    TemplateParents(FBModelTemplate* root, std::size_t expectedCount) : mParents(expectedCount)
    {
        if (!root) return;
        struct Level {
            FBModelTemplate* parent;
            std::vector<FBModelTemplate*> children;
            std::size_t next = 0;
        };
        std::vector<Level> stack;
        stack.push_back({root, root->Children.Snapshot()});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.children.size()) {
                stack.pop_back();
                continue;
            }
            FBModelTemplate* child = level.children[level.next++];
            if (!child) continue;
            // A template is walked when it is first met, which is when it gets its parent.
            const bool firstMet = mParents.Emplace(child, level.parent);
            if (firstMet && child != root) stack.push_back({child, child->Children.Snapshot()});
        }
    }

    // Null for a template in no child list below the root.
    FBModelTemplate* Of(const FBModelTemplate* modelTemplate) const
    {
        FBModelTemplate* const* parent = mParents.Find(modelTemplate);
        return parent ? *parent : nullptr;
    }

private:
    AddressMap<FBModelTemplate*> mParents;
};

// The subject template above each template (the climb of the anchor rule), remembered for
// every template passed on the way, so a chain of n segments climbs n steps in all.
class SubjectAbove {
public:
    SubjectAbove(const TemplateParents& parents, const TrelmSimpleDeviceOptical::TemplateMap& subjects)
        : mParents(parents)
    {
        for (const auto& [name, subject] : subjects)
            if (subject) mSubjects.insert(subject);
    }

    // The first subject template met climbing from start (start itself included); null
    // when the climb leaves the tree first.
    FBModelTemplate* From(FBModelTemplate* start)
    {
        std::vector<FBModelTemplate*> climbed;
        FBModelTemplate* found = nullptr;
        for (FBModelTemplate* at = start; at; at = mParents.Of(at)) {
            if (mSubjects.count(at)) {
                found = at;
                break;
            }
            if (FBModelTemplate* const* known = mFound.Find(at)) {
                found = *known;
                break;
            }
            climbed.push_back(at);
        }
        for (FBModelTemplate* at : climbed) mFound.Set(at, found);
        return found;
    }

private:
    const TemplateParents& mParents;
    std::unordered_set<const FBModelTemplate*> mSubjects;
    AddressMap<FBModelTemplate*> mFound;
};

// Calls visit(child) for every model below model, depth first in child-list order (a
// child, then its descendants, then the next child), until visit returns true. Iterative,
// so a chain of thousands of skeletons needs no deep stack.
template <class Visit>
void VisitDescendants(FBModel* model, Visit visit)
{
    std::vector<std::pair<std::vector<FBModel*>, std::size_t>> stack;
    stack.emplace_back(model->Children.Snapshot(), 0);
    while (!stack.empty()) {
        auto& [children, next] = stack.back();
        if (next == children.size()) {
            stack.pop_back();
            continue;
        }
        FBModel* child = children[next++];
        if (!child) continue;
        if (visit(child)) return;
        stack.emplace_back(child->Children.Snapshot(), 0);
    }
}

// By name, the first model FindDescendantModel finds below each model asked about, made
// with one walk per model: below a subject's null every skeleton of the subject is looked
// for. Valid while the models below stay as they are (the segment pass places nothing).
class DescendantsByName {
public:
    FBModel* Find(FBModel* model, const std::string& name)
    {
        auto [names, made] = mNames.try_emplace(model);
        if (made)
            VisitDescendants(model, [&names = names->second](FBModel* child) {
                names.emplace(NameOf(child), child);
                return false;
            });
        const auto found = names->second.find(name);
        return found == names->second.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<const FBModel*, std::unordered_map<std::string, FBModel*>> mNames;
};

// By name, the first marker child of each parent model asked about (the marker pass's
// search), kept up to date as the pass adds markers to it. One flat table for all parents
// holds a hash of (parent, name) and the model; a name is compared only where the hashes
// agree, so a pass over 65,536 slots allocates nothing per slot here.
class MarkerChildren {
public:
    // expectedCount: about how many markers the pass files (room made at once).
    explicit MarkerChildren(std::size_t expectedCount) : mTable(expectedCount) {}

    FBModel* Find(FBModel* parent, const std::string& name)
    {
        Load(parent);
        const std::uint64_t hash = HashOf(parent, name);
        const Slot* found = mTable.Find(hash, [&](const Slot& slot) {
            return slot.hash == hash && slot.parent == parent && NameOf(slot.model) == name;
        });
        return found ? found->model : nullptr;
    }
    void Added(FBModel* parent, const std::string& name, FBModel* marker)
    {
        Load(parent);
        File(parent, HashOf(parent, name), marker);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        const FBModel* parent = nullptr;
        FBModel* model = nullptr;  // null where the slot is empty

        bool Empty() const { return !model; }
        std::uint64_t Hash() const { return hash; }
    };

    // Files the marker children parent has before the pass first asks about it; the first
    // of two with one name is found first, as a walk by index finds it.
    void Load(FBModel* parent)
    {
        if (!mLoaded.insert(parent).second) return;
        for (FBModel* child : parent->Children.Snapshot())
            if (IsMarkerModel(child)) File(parent, HashOf(parent, NameOf(child)), child);
    }
    // Files after every entry of its hash: two markers of one name stay in child order.
    void File(const FBModel* parent, std::uint64_t hash, FBModel* model)
    {
        mTable.File({hash, parent, model}, [](const Slot&) { return false; });
    }
    static std::uint64_t HashOf(const FBModel* parent, const std::string& name)
    {
        const std::uint64_t parentBits = reinterpret_cast<std::uintptr_t>(parent);
        return std::hash<std::string>{}(name) ^ (parentBits * 0x9E3779B97F4A7C15ull);
    }

    FlatProbeTable<Slot> mTable;
    std::unordered_set<const FBModel*> mLoaded;
};

// Shows or hides the models of the marker templates in the tree below the root: the labeled
// ones when labeled holds a value, the unlabeled ones when unlabeled does. One walk serves
// both, so a binding of many slots looks at each marker once.
void ShowMarkerModelsIn(const TrelmSimpleDeviceOptical::TemplateMap& markers, const TemplateParents& parents,
                        std::optional<bool> labeled, std::optional<bool> unlabeled)
{
    for (const auto& [key, marker] : markers) {
        FBModel* model = marker ? marker->Model.Get() : nullptr;
        if (!model || !parents.Of(marker)) continue;
        const std::optional<bool>& show = IsUnlabeledName(NameOf(model)) ? unlabeled : labeled;
        if (show) model->Show = *show;
    }
}

// The children of the root model that a subject's template is rebound to, by what the
// subject pass compares: a child's exact name, and every subject name N for which the
// child's namespace begins with N followed by a space. Each keeps the first child in list
// order, so one look-up per subject gives what a walk over the children would, and the pass
// costs the length of the children's names once instead of once per subject.
class RootChildrenByName {
public:
    explicit RootChildrenByName(FBModel* root)
    {
        const std::vector<FBModel*> children = root->Children.Snapshot();
        for (std::size_t index = 0; index < children.size(); ++index) Added(index, children[index]);
    }

    // Files child, just added to the root model's child list at index (the last place).
    void Added(std::size_t index, FBModel* child)
    {
        if (!child) return;
        const std::string name = NameOf(child);
        mByName.try_emplace(name, index, child);
        const std::string space = TrelmSimpleDeviceOptical::NamespaceOf(name);
        for (std::size_t blank = space.find(' '); blank != std::string::npos; blank = space.find(' ', blank + 1))
            mByNumberedSpace.try_emplace(space.substr(0, blank), index, child);
    }

    // The first child named candidate or whose namespace begins with subjectName and a
    // space; null when there is none.
    FBModel* Find(const std::string& subjectName, const std::string& candidate) const
    {
        const Entry* named = Lookup(mByName, candidate);
        const Entry* numbered = Lookup(mByNumberedSpace, subjectName);
        if (named && numbered) return named->first < numbered->first ? named->second : numbered->second;
        return named ? named->second : numbered ? numbered->second : nullptr;
    }

private:
    using Entry = std::pair<std::size_t, FBModel*>;  // index in the child list, child
    using Table = std::unordered_map<std::string, Entry>;

    static const Entry* Lookup(const Table& table, const std::string& key)
    {
        const auto found = table.find(key);
        return found == table.end() ? nullptr : &found->second;
    }

    Table mByName;
    Table mByNumberedSpace;
};

// Subjects: a template without a model gets a new null under the root model, named after
// the subject (numbered when the name is taken); one with a model is rebound to the root
// model's child of that subject when there is one.
void BindSubjectModels(TrelmSimpleDeviceOptical& device, FBModel* root)
{
    std::optional<RootChildrenByName> rootChildren;  // made when a subject first needs it
    for (const auto& [subjectName, subject] : device.mSubjectTemplates) {
        if (!subject) continue;
        std::string candidate = subjectName + kSubjectModelSuffix;
        FBModel* model = subject->Model.Get();
        if (model) {
            if (!rootChildren) rootChildren.emplace(root);
            if (FBModel* child = rootChildren->Find(subjectName, candidate)) model = child;
        } else {
            for (int renamings = 1; FBFindModelByLabelName(candidate.c_str()) && renamings <= kMostSubjectRenamings;
                 ++renamings)
                candidate = subjectName + " " + std::to_string(renamings) + kSubjectModelSuffix;
            model = new FBModelNull(candidate.c_str());
            model->Show = true;
            const int index = root->Children.Add(model);
            if (rootChildren && index >= 0) rootChildren->Added(std::size_t(index), model);
            auto& created = device.mCreatedModels;
            if (std::find(created.begin(), created.end(), root) == created.end()) created.push_back(root);
        }
        subject->Model = model;
    }
}

// Markers and slots: each gets the marker model of its name below its parent template's
// model, made there when missing; a template whose parent has no model is bound by its key.
void BindMarkerModels(TrelmSimpleDeviceOptical& device, const TemplateParents& parents)
{
    MarkerChildren markerChildren(device.mMarkerTemplates.size());
    FBModel* prefixOf = nullptr;  // the parent model whose namespace prefix is in prefix
    std::string prefix;
    for (const auto& [key, marker] : device.mMarkerTemplates) {
        if (!marker) continue;
        FBModelTemplate* parent = parents.Of(marker);
        FBModel* parentModel = parent ? parent->Model.Get() : nullptr;
        FBModel* model = nullptr;
        std::string wanted;
        if (parentModel) {
            // The templates of one parent come one after another in key order.
            if (parentModel != prefixOf) {
                prefix = TrelmSimpleDeviceOptical::NamespaceOf(NameOf(parentModel)) + ":";
                prefixOf = parentModel;
            }
            wanted = prefix + TrelmSimpleDeviceOptical::ShortNameOf(NameOf(marker));
            model = markerChildren.Find(parentModel, wanted);
        } else {
            wanted = key;
            model = FBFindModelByLabelName(key.c_str());
        }
        if (!model) {
            model = new FBModelMarker(wanted.c_str());
            model->Show = true;
            StyleMarker(model);
            if (parentModel && parentModel->Children.Add(model) >= 0) markerChildren.Added(parentModel, wanted, model);
        }
        marker->Model = model;
    }
}

// Segments: each gets the skeleton of its name found below its anchor's model (the
// subject's null, or the parent segment's skeleton when the subject has none), or by its
// key when it has no anchor; a skeleton made here is placed by PlaceSegmentModels.
void BindSegmentModels(TrelmSimpleDeviceOptical& device, const TemplateParents& parents)
{
    SubjectAbove subjectAbove(parents, device.mSubjectTemplates);
    DescendantsByName descendants;
    for (const auto& [key, segment] : device.mSegmentTemplates) {
        if (!segment) continue;
        FBModelTemplate* parent = parents.Of(segment);
        FBModelTemplate* climb = parent ? subjectAbove.From(parent) : nullptr;
        FBModelTemplate* anchor = climb && climb->Model.Get() ? climb : parent;
        FBModel* anchorModel = anchor ? anchor->Model.Get() : nullptr;
        FBModel* model = nullptr;
        std::string wanted;
        if (anchorModel) {
            wanted = TrelmSimpleDeviceOptical::NamespaceOf(NameOf(anchorModel)) + ":" +
                     TrelmSimpleDeviceOptical::ShortNameOf(NameOf(segment));
            model = anchor == climb ? descendants.Find(anchorModel, wanted)
                                    : device.FindDescendantModel(anchorModel, wanted);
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
}

// The segment hierarchy: every skeleton goes under its parent template's model (a root
// segment's under the subject's null) unless it is there already or that would make a loop.
void PlaceSegmentModels(TrelmSimpleDeviceOptical& device, const TemplateParents& parents)
{
    for (const auto& [key, segment] : device.mSegmentTemplates) {
        FBModel* model = segment ? segment->Model.Get() : nullptr;
        if (!model) continue;
        FBModelTemplate* parent = parents.Of(segment);
        FBModel* parentModel = parent ? parent->Model.Get() : nullptr;
        if (!parentModel || parentModel->Children.Find(model) >= 0) continue;
        if (IsSelfOrAncestor(model, parentModel)) continue;
        parentModel->Children.Add(model);
    }
}

// The colour pass: every marker model among the grandchildren of the root model, found ones
// as well as made ones, takes the marker colour and shading.
void StyleMarkersBelow(FBModel* root)
{
    for (FBModel* child : root->Children.Snapshot()) {
        if (!child) continue;
        for (FBModel* grandchild : child->Children.Snapshot())
            if (IsMarkerModel(grandchild)) StyleMarker(grandchild);
    }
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
    // Binding on a catalogue that could not be read would bind nothing and call it done;
    // the models and the binding in force stay as they were, and the status says why.
    if (!BuildModelTemplates()) {
        Status = kBindingRefusedStatus;
        return true;
    }
    BindModels();

    StyleMarkersBelow(modelTemplate->Model.Get());

    ShowSegmentModels(mStreamBones);
    ShowMarkerModelsIn(mMarkerTemplates, TemplateParents(mRootTemplate, TemplateCount()), mStreamMarkers.load(),
                       mStreamUnlabeledMarkers.load());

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

    BindSubjectModels(*this, root);
    const TemplateParents parents(mRootTemplate, TemplateCount());
    BindMarkerModels(*this, parents);
    BindSegmentModels(*this, parents);
    PlaceSegmentModels(*this, parents);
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
    ShowMarkerModelsIn(mMarkerTemplates, TemplateParents(mRootTemplate, TemplateCount()), show, std::nullopt);
}

void TrelmSimpleDeviceOptical::ShowUnlabeledMarkerModels(bool show)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;
    ShowMarkerModelsIn(mMarkerTemplates, TemplateParents(mRootTemplate, TemplateCount()), std::nullopt, show);
}

FBModel* TrelmSimpleDeviceOptical::FindDescendantModel(FBModel* model, const std::string& name)
{
    if (!model) return nullptr;
    FBModel* found = nullptr;
    VisitDescendants(model, [&](FBModel* child) {
        if (NameOf(child) != name) return false;
        found = child;
        return true;
    });
    return found;
}

bool TrelmSimpleDeviceOptical::IsSubjectTemplate(FBModelTemplate* modelTemplate)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return false;
    for (const auto& [name, subject] : mSubjectTemplates)
        if (subject == modelTemplate) return true;
    return false;
}
