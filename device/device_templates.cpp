// The device's model template tree: one template per subject (and the unlabeled group)
// under the root, a marker template per labeled marker and slot, a segment template per
// segment in its bone hierarchy, and the output nodes the templates carry. A build only
// adds; subjects leave through RemoveSubjectTemplate, the whole tree at shutdown.
//
// Locking: every operation here runs under mTemplateMutex (taken here, or already held by
// the binding that calls in), so evaluation and recording never walk a node map while a
// build files new nodes. The build reads the catalogue under the reader's data lock.
#include "device/optical_device.h"

#include "reader/data_reader.h"
#include "reader/scene_records.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace ORSDK2019;

namespace {

constexpr const char* kSubjectTemplateName = "RootNode";
constexpr const char* kTranslationDataType = "Lcl Translation";
constexpr const char* kRotationDataType = "Lcl Rotation";

// The templates that hold each template in their child lists, for the walk up below.
using TemplateHolders = std::unordered_map<const FBModelTemplate*, std::vector<FBModelTemplate*>>;

// Whether target stands at or below top. Asked before linking a segment so that a parent
// change between builds (two segments swapping parent and child) can never close a loop in
// the tree, which every depth-first search over it would follow forever. Searches down from
// top and up from target a step at a time each and stops when either search is done, so a
// chain linked in any order costs the shorter side each time, not the whole chain.
bool SubtreeContains(FBModelTemplate* top, FBModelTemplate* target, const TemplateHolders& holders)
{
    if (top == target) return true;
    std::vector<FBModelTemplate*> down{top};
    std::vector<FBModelTemplate*> up{target};
    std::unordered_set<const FBModelTemplate*> seenDown{top};
    std::unordered_set<const FBModelTemplate*> seenUp{target};
    while (!down.empty() && !up.empty()) {
        FBModelTemplate* below = down.back();
        down.pop_back();
        for (FBModelTemplate* child : below->Children.Snapshot()) {
            if (child == target) return true;
            if (child && seenDown.insert(child).second) down.push_back(child);
        }
        FBModelTemplate* above = up.back();
        up.pop_back();
        if (const auto found = holders.find(above); found != holders.end()) {
            for (FBModelTemplate* holder : found->second) {
                if (holder == top) return true;
                if (seenUp.insert(holder).second) up.push_back(holder);
            }
        }
    }
    return false;
}

// Empties the animation-node lists below a template, children before their parent and the
// last child first; the template's own list is left to the caller.
void EmptyNodeListsBelow(FBModelTemplate* parent)
{
    for (int i = parent->Children.GetCount() - 1; i >= 0; --i) {
        FBModelTemplate* child = parent->Children[i];
        if (!child) continue;
        EmptyNodeListsBelow(child);
        child->AnimationNodes.RemoveAll();
    }
}

// The same walk for the child lists.
void EmptyChildListsBelow(FBModelTemplate* parent)
{
    for (int i = parent->Children.GetCount() - 1; i >= 0; --i) {
        FBModelTemplate* child = parent->Children[i];
        if (!child) continue;
        EmptyChildListsBelow(child);
        child->Children.RemoveAll();
    }
}

// Files the templates that one catalogue walk makes into a template map. The walk goes in
// the map's own key order, so a cursor that only moves forward finds each key, and the
// place to file a new one, in amortised constant time instead of two searches of the tree
// per record.
class TemplateFiler {
public:
    explicit TemplateFiler(TrelmSimpleDeviceOptical::TemplateMap& map) : mMap(map), mAt(map.end()) {}

    // The template filed under key, or null. Keys must be asked in ascending order.
    FBModelTemplate* Find(const std::string& key)
    {
        // The first key may be far into the map (the slots follow the labeled markers).
        if (!mStarted) {
            mAt = mMap.lower_bound(key);
            mStarted = true;
        }
        while (mAt != mMap.end() && mAt->first < key) ++mAt;
        return mAt != mMap.end() && mAt->first == key ? mAt->second : nullptr;
    }
    // Files created under key, the key Find was last asked.
    void File(const std::string& key, FBModelTemplate* created)
    {
        if (mAt != mMap.end() && mAt->first == key) mAt->second = created;
        else mMap.emplace_hint(mAt, key, created);
    }

private:
    TrelmSimpleDeviceOptical::TemplateMap& mMap;
    TrelmSimpleDeviceOptical::TemplateMap::iterator mAt;
    bool mStarted = false;
};

// Files node under key (replacing what was filed there). A build makes templates in key
// order, so a new key mostly goes at the end of the map: tried there first, without a
// search, and searched for only when it belongs elsewhere.
void FileNode(TrelmSimpleDeviceOptical::NodeMap& nodes, const std::string& key, FBAnimationNode* node)
{
    nodes.emplace_hint(nodes.end(), key, nullptr)->second = node;
}

template <class Map>
void EraseNamespace(Map& map, const std::string& subjectName)
{
    for (auto it = map.begin(); it != map.end();) {
        if (TrelmSimpleDeviceOptical::NamespaceOf(it->first) == subjectName) it = map.erase(it);
        else ++it;
    }
}

}  // namespace

std::string TrelmSimpleDeviceOptical::NamespaceOf(const std::string& name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return name;
    return name.substr(0, colon);
}

std::string TrelmSimpleDeviceOptical::ShortNameOf(const std::string& name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return name;
    return name.substr(colon + 1);
}

bool TrelmSimpleDeviceOptical::BuildModelTemplates()
{
    if (!mDataReader) return false;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return false;  // a tree that cannot be had safely stays as it was

    if (!mRestoredFromScene && !mDataReader->RefreshSceneDescription(mStripCharacterName)) return false;

    TrelmDataReader& reader = *mDataReader;
    auto catalogue = reader.LockData(TrelmDataReader::kLockWaitMs);
    if (!catalogue.Owns()) return false;

    if (!mRootTemplate) {
        if (mRestoredFromScene && !mModelName.empty()) {
            mRootTemplate = new FBModelTemplate("", "Trelm", kFBModelTemplateRoot);
            mRootTemplate->LongName = mModelName;
        } else {
            mRootTemplate = new FBModelTemplate("Trelm", "Optical", kFBModelTemplateRoot);
        }
        mRootTemplateIndex = ModelTemplate.Add(mRootTemplate);
    }

    for (const std::string& subjectName : reader.mSubjectNames) GetSubjectTemplate(subjectName, mRootTemplate);

    TemplateFiler markerTemplates(mMarkerTemplates);
    for (const auto& [key, marker] : reader.mMarkers) {
        if (!marker || markerTemplates.Find(key)) continue;
        FBModelTemplate* created = CreateMarkerTemplate(key, *marker);
        if (!created) continue;
        markerTemplates.File(key, created);
        if (FBModelTemplate* subject = GetSubjectTemplate(marker->mSubjectName, mRootTemplate))
            subject->Children.Add(created);
    }

    if (mStreamUnlabeledMarkers && !reader.mUnlabeledMarkers.empty()) {
        FBModelTemplate* group = GetSubjectTemplate(kUnlabeledSubjectName, mRootTemplate);
        TemplateFiler slotTemplates(mMarkerTemplates);
        for (const auto& [key, slot] : reader.mUnlabeledMarkers) {
            if (!group) break;
            if (!slot || slotTemplates.Find(key)) continue;
            FBModelTemplate* created = CreateMarkerTemplate(key, *slot);
            if (!created) continue;
            slotTemplates.File(key, created);
            group->Children.Add(created);
        }
    }

    // Every segment gets its template before any is linked, so each parent exists when its
    // children are linked below.
    TemplateFiler segmentTemplates(mSegmentTemplates);
    for (const auto& [key, segment] : reader.mSegments) {
        if (!segment || segmentTemplates.Find(key)) continue;
        if (FBModelTemplate* created = CreateSegmentTemplate(key, *segment)) segmentTemplates.File(key, created);
    }

    // Made when the first segment is to be linked: a scene of slots alone links nothing.
    std::optional<TemplateHolders> holders;
    const auto holdersNow = [&]() -> TemplateHolders& {
        if (holders) return *holders;
        holders.emplace();
        for (const TemplateMap* map : {&mSubjectTemplates, &mMarkerTemplates, &mSegmentTemplates})
            for (const auto& [key, modelTemplate] : *map)
                if (modelTemplate)
                    for (FBModelTemplate* child : modelTemplate->Children.Snapshot())
                        (*holders)[child].push_back(modelTemplate);
        return *holders;
    };
    for (const auto& [key, segment] : reader.mSegments) {
        if (!segment) continue;
        FBModelTemplate* subject = GetSubjectTemplate(segment->mSubjectName, mRootTemplate);
        const auto filed = mSegmentTemplates.find(key);
        FBModelTemplate* linked = filed != mSegmentTemplates.end() ? filed->second : nullptr;
        if (!linked) continue;
        FBModelTemplate* parent = subject;
        if (!segment->mIsRoot) {
            const auto found = mSegmentTemplates.find(segment->mParentName);
            parent = found != mSegmentTemplates.end() ? found->second : nullptr;
        }
        if (!parent || parent->Children.Find(linked) >= 0) continue;
        if (SubtreeContains(linked, parent, holdersNow())) continue;  // would close a loop
        if (parent->Children.Add(linked) >= 0) holdersNow()[linked].push_back(parent);
    }

    // Made now, so that the first sample after the build walks arrays without allocating.
    CurrentNodeLayout();
    return true;
}

FBModelTemplate* TrelmSimpleDeviceOptical::GetSubjectTemplate(const std::string& subjectName, FBModelTemplate* parent)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return nullptr;
    FBModelTemplate*& filed = mSubjectTemplates[subjectName];
    if (filed) return filed;
    filed = new FBModelTemplate(subjectName.c_str(), kSubjectTemplateName, kFBModelTemplateNull);
    if (parent) parent->Children.Add(filed);
    return filed;
}

FBModelTemplate* TrelmSimpleDeviceOptical::CreateMarkerTemplate(const std::string& key, const MarkerInfo& marker)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return nullptr;
    auto* created = new FBModelTemplate(marker.mSubjectName.c_str(), key.c_str(), kFBModelTemplateMarker);
    FBAnimationNode* translation = AnimationNodeOutCreate(mAnimationNodeCount, key.c_str(), kTranslationDataType, true,
                                                          nullptr, nullptr, false);
    if (translation) translation->SetBufferType(false);
    FileNode(mMarkerTranslationNodes, key, translation);
    InvalidateNodeLayout();
    ++mAnimationNodeCount;
    if (translation) created->AnimationNodes.Add(translation);
    return created;
}

FBModelTemplate* TrelmSimpleDeviceOptical::CreateSegmentTemplate(const std::string& key, const SegmentInfo& segment)
{
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return nullptr;
    auto* created = new FBModelTemplate(segment.mSubjectName.c_str(), key.c_str(), kFBModelTemplateSkeleton);

    const std::string translationName = key + "_Translation";
    FBAnimationNode* translation = AnimationNodeOutCreate(mAnimationNodeCount, translationName.c_str(),
                                                          kTranslationDataType, true, nullptr, nullptr, false);
    if (translation) translation->SetBufferType(false);
    FileNode(mSegmentTranslationNodes, key, translation);
    InvalidateNodeLayout();
    ++mAnimationNodeCount;

    const std::string rotationName = key + "_Rotation";
    FBAnimationNode* rotation = AnimationNodeOutCreate(mAnimationNodeCount, rotationName.c_str(), kRotationDataType,
                                                       true, nullptr, nullptr, false);
    if (rotation) rotation->SetBufferType(false);
    FileNode(mSegmentRotationNodes, key, rotation);
    ++mAnimationNodeCount;

    if (translation) created->AnimationNodes.Add(translation);
    if (rotation) created->AnimationNodes.Add(rotation);
    return created;
}

FBModelTemplate* TrelmSimpleDeviceOptical::FindTemplate(const char* key, bool segment)
{
    if (!key) return nullptr;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return nullptr;
    const TemplateMap& map = segment ? mSegmentTemplates : mMarkerTemplates;
    const auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

FBModelTemplate* TrelmSimpleDeviceOptical::FindParentTemplate(FBModelTemplate* from, FBModelTemplate* target)
{
    if (!from) return nullptr;
    const int count = from->Children.GetCount();
    for (int i = 0; i < count; ++i) {
        FBModelTemplate* child = from->Children[i];
        if (!child) continue;
        if (child == target) return from;
        if (FBModelTemplate* found = FindParentTemplate(child, target)) return found;
    }
    return nullptr;
}

void TrelmSimpleDeviceOptical::RemoveSubjectTemplate(FBModelTemplate* subjectTemplate)
{
    if (!subjectTemplate) return;
    os::TimedLock templates(mTemplateMutex, kLockWaitMs);
    if (!templates.Owns()) return;  // never take apart a tree that evaluation may be walking

    if (mRootTemplate) {
        const int count = mRootTemplate->Children.GetCount();
        for (int i = 0; i < count; ++i) {
            if (mRootTemplate->Children[i] == subjectTemplate) {
                mRootTemplate->Children.RemoveAt(i);
                break;
            }
        }
    }

    std::string subjectName;
    for (auto it = mSubjectTemplates.begin(); it != mSubjectTemplates.end(); ++it) {
        if (it->second == subjectTemplate) {
            subjectName = it->first;
            mSubjectTemplates.erase(it);
            break;
        }
    }

    EmptyNodeListsBelow(subjectTemplate);
    subjectTemplate->AnimationNodes.RemoveAll();
    EmptyChildListsBelow(subjectTemplate);
    subjectTemplate->Children.RemoveAll();

    if (!subjectName.empty()) {
        EraseNamespace(mSegmentTranslationNodes, subjectName);
        EraseNamespace(mSegmentRotationNodes, subjectName);
        EraseNamespace(mMarkerTranslationNodes, subjectName);
        EraseNamespace(mMarkerTemplates, subjectName);
        EraseNamespace(mSegmentTemplates, subjectName);
        InvalidateNodeLayout();
    }

    subjectTemplate->FBDelete();
}
