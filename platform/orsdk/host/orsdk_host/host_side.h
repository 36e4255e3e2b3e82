// What only the host does with the SDK's objects: fire events, set object status, read a
// take's curves and a node's keys, wire list and property hooks, solve a layout. The SDK
// classes keep these members private and make HostSide their friend, so a plug-in (which
// sees fbsdk/ alone) cannot call them; the SDK runtime, the headless host and the tests do.
//
//   for (const FBTakeCurve& curve : orsdk_host::HostSide::GetCurves(*take))
//       show(curve.name, orsdk_host::HostSide::GetKeys(*curve.node).size());
//   orsdk_host::HostSide::Fire(button.OnClick, button.GetHIObject());
//
// Each call is the member of the same name; its comment in the SDK header says what it does.
#pragma once

#include "fbsdk/fbcontrols.h"
#include "fbsdk/fbcore.h"
#include "fbsdk/fbdevice.h"
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbsystem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orsdk_host {

class HostSide {
public:
    template <class T>
    static void SetChangeHook(ORSDK2019::FBProperty<T>& property, std::function<void()> hook)
    {
        property.SetChangeHook(std::move(hook));
    }
    static void Fire(ORSDK2019::FBPropertyEvent& event, ORSDK2019::HISender sender = nullptr,
                     ORSDK2019::HKEvent arguments = nullptr)
    {
        event.Fire(sender, arguments);
    }
    template <class T>
    static void SetHooks(ORSDK2019::FBPropertyList<T>& list, std::type_identity_t<std::function<bool(T*)>> onAdd,
                         std::type_identity_t<std::function<void(T*)>> onRemove)
    {
        list.SetHooks(std::move(onAdd), std::move(onRemove));
    }
    static void SetObjectStatus(ORSDK2019::FBComponent& component, ORSDK2019::FBObjectStatus status, bool on)
    {
        component.SetObjectStatus(status, on);
    }

    static int GetLayerCount(const ORSDK2019::FBTake& take) { return take.GetLayerCount(); }
    static void SetLayerCount(ORSDK2019::FBTake& take, int count) { take.SetLayerCount(count); }
    static ORSDK2019::FBAnimationNode* GetRecordCurve(ORSDK2019::FBTake& take, ORSDK2019::FBAnimationNode* source,
                                                      int layer)
    {
        return take.GetRecordCurve(source, layer);
    }
    static std::vector<ORSDK2019::FBTakeCurve> GetCurves(const ORSDK2019::FBTake& take) { return take.GetCurves(); }
    static void ForgetSource(ORSDK2019::FBTake& take, const ORSDK2019::FBAnimationNode* source)
    {
        take.ForgetSource(source);
    }

    static std::vector<ORSDK2019::FBModel*> GetModels(const ORSDK2019::FBScene& scene) { return scene.GetModels(); }
    static std::vector<std::string> GetNamespaces(const ORSDK2019::FBScene& scene) { return scene.GetNamespaces(); }

    static std::vector<ORSDK2019::FBAnimationKey> GetKeys(const ORSDK2019::FBAnimationNode& node)
    {
        return node.GetKeys();
    }
    template <class Visit>
    static void VisitKeys(const ORSDK2019::FBAnimationNode& node, Visit&& visit)
    {
        node.VisitKeys(std::forward<Visit>(visit));
    }
    static void ReserveKeys(ORSDK2019::FBAnimationNode& node, std::size_t count) { node.ReserveKeys(count); }
    static void MakeRoomAhead(ORSDK2019::FBAnimationNode& node) { node.MakeRoomAhead(); }
    static void DropRoomAhead(ORSDK2019::FBAnimationNode& node) { node.DropRoomAhead(); }
    static void MakeRoomAhead(ORSDK2019::FBTake& take) { take.MakeRoomAhead(); }
    static void DropRoomAhead(ORSDK2019::FBTake& take) { take.DropRoomAhead(); }
    static void SetAnimationToRecord(ORSDK2019::FBAnimationNode& node, ORSDK2019::FBAnimationNode* target)
    {
        node.SetAnimationToRecord(target);
    }

    static std::array<double, 16> GetGlobalMatrix(const ORSDK2019::FBModel& model) { return model.GetGlobalMatrix(); }
    static ORSDK2019::FBVector3d GetGlobalTranslation(const ORSDK2019::FBModel& model)
    {
        return model.GetGlobalTranslation();
    }
    static void TrackMembership(ORSDK2019::FBPropertyListModelTemplate& list)
    {
        ORSDK2019::FBModelTemplate::TrackMembership(list);
    }

    static std::vector<ORSDK2019::FBAnimationNode*> AnimationNodesOut(const ORSDK2019::FBBox& box)
    {
        return box.AnimationNodesOut();
    }
    static ORSDK2019::FBAnimationNode* FirstAnimationNodeOut(const ORSDK2019::FBBox& box)
    {
        return box.FirstAnimationNodeOut();
    }
    static std::uint64_t GetAckCount(const ORSDK2019::FBDevice& device) { return device.GetAckCount(); }

    static std::vector<ORSDK2019::FBLayout::Region> GetRegions(const ORSDK2019::FBLayout& layout)
    {
        return layout.GetRegions();
    }
    static bool GetRegion(const ORSDK2019::FBLayout& layout, const std::string& name,
                          ORSDK2019::FBLayout::Region* region)
    {
        return layout.GetRegion(name, region);
    }
    static std::map<std::string, ORSDK2019::FBRect> Solve(const ORSDK2019::FBLayout& layout, ORSDK2019::FBRect bounds)
    {
        return layout.Solve(bounds);
    }
};

}  // namespace orsdk_host
