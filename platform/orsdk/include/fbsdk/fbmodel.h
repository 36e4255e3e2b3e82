// Scene models, model templates and animation nodes.
//
// A model's whole label name ("Alpha:RootNode") is its LongName; the text before the first
// ':' is its namespace in the scene. Creating a model puts it in the current scene, FBDelete
// takes it out of its parent's child list and out of the scene.
//
//   auto* null = new FBModelNull("Alpha:RootNode");
//   root->Children.Add(null);                       // re-parents null under root
//   FBModel* found = FBFindModelByLabelName("Alpha:RootNode");
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbmath.h"
#include "fbsdk/fbtime.h"

#include <vector>

namespace ORSDK2019 {

class FBModel;
class FBEvaluateInfo;

enum FBModelShadingMode { kFBModelShadingDefault = 0, kFBModelShadingHard = 1, kFBModelShadingFlat = 2, kFBModelShadingLight = 3, kFBModelShadingTexture = 4 };

enum FBInterpolation { kFBInterpolationConstant = 0, kFBInterpolationLinear = 1, kFBInterpolationCubic = 2 };
enum FBTangentMode { kFBTangentModeAuto = 0, kFBTangentModeTCB = 1, kFBTangentModeUser = 2 };

// One key of a three-component animation curve.
struct FBAnimationKey {
    FBTime mTime;
    double mValue[3];
    FBInterpolation mInterpolation;
    FBTangentMode mTangentMode;
};

// A device's output channel of three doubles ("Lcl Translation" in cm, "Lcl Rotation" in
// degrees). WriteData and ReadData are atomic with respect to each other, so a reader on
// one thread never sees half of a write from another. KeyAdd records into the node's curve
// (a key at the same time replaces the earlier one; keys stay sorted by time).
class FBAnimationNode : public FBComponent {
public:
    static int TypeInfo;
    FBAnimationNode(int userId, const char* name, const char* dataType);
    const char* ClassName() const override { return "FBAnimationNode"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    bool WriteData(const double* data, FBEvaluateInfo* info = nullptr);
    bool ReadData(double* data, FBEvaluateInfo* info = nullptr) const;
    bool KeyAdd(const FBTime& time, const double* data, FBInterpolation interpolation = kFBInterpolationCubic,
                FBTangentMode tangentMode = kFBTangentModeAuto);
    // The node that recording keys into; null when the node records into itself.
    FBAnimationNode* GetAnimationToRecord() const;
    // Buffer type: false for local values, true for global.
    void SetBufferType(bool global);
    bool GetBufferType() const;

    int GetUserId() const { return mUserId; }
    const std::string& GetDataType() const { return mDataType; }
    // Host side: the keyed curve, in time order.
    std::vector<FBAnimationKey> GetKeys() const;
    int GetKeyCount() const;
    void ClearKeys();
    // Host side: recording redirects keys to another node (a take's curve).
    void SetAnimationToRecord(FBAnimationNode* target);

private:
    int mUserId;
    std::string mDataType;
    mutable std::mutex mMutex;
    double mValue[3] = {0, 0, 0};
    bool mGlobal = true;
    std::vector<FBAnimationKey> mKeys;
    FBAnimationNode* mRecordTarget = nullptr;
};

using FBPropertyListAnimationNode = FBPropertyList<FBAnimationNode>;
using FBPropertyListModel = FBPropertyList<FBModel>;

// A scene model: a node of the scene hierarchy with local translation (cm) and rotation
// (XYZ Euler degrees).
class FBModel : public FBComponent {
public:
    static int TypeInfo;
    explicit FBModel(const char* name, HIObject object = nullptr);
    ~FBModel() override;
    const char* ClassName() const override { return "FBModel"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
    void FBDelete() override;

    // Adding a model re-parents it: it leaves its former parent's list.
    FBPropertyListModel Children;
    FBProperty<FBModel*> Parent;
    FBPropertyBool Show;
    FBProperty<FBVector3d> Translation;
    FBProperty<FBVector3d> Rotation;
    FBProperty<FBModelShadingMode> ShadingMode;
};

class FBModelNull : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelNull(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelNull"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
};

class FBModelMarker : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelMarker(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelMarker"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    FBProperty<FBColor> Color;
};

class FBModelSkeleton : public FBModel {
public:
    static int TypeInfo;
    explicit FBModelSkeleton(const char* name, HIObject object = nullptr);
    const char* ClassName() const override { return "FBModelSkeleton"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;
};

// The first model of the current scene whose label name is exactly name; null if none.
FBModel* FBFindModelByLabelName(const char* name);

enum FBModelTemplateStyle {
    kFBModelTemplateNone = 0,
    kFBModelTemplateNull = 1,      // a subject or group
    kFBModelTemplateMarker = 2,
    kFBModelTemplateRoot = 3,
    kFBModelTemplateSensor = 4,
    kFBModelTemplateSkeleton = 5,  // a segment
};

class FBModelTemplate;
using FBPropertyListModelTemplate = FBPropertyList<FBModelTemplate>;

// A named placeholder that a device publishes and the user binds a scene model to. Its
// LongName is the name given at construction; the prefix is kept apart.
class FBModelTemplate : public FBComponent {
public:
    static int TypeInfo;
    FBModelTemplate(const char* prefix, const char* name, FBModelTemplateStyle style);
    const char* ClassName() const override { return "FBModelTemplate"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    FBPropertyString Prefix;
    FBProperty<FBModelTemplateStyle> Style;
    // The bound scene model, or null.
    FBProperty<FBModel*> Model;
    FBPropertyListModelTemplate Children;
    FBPropertyListAnimationNode AnimationNodes;
};

}  // namespace ORSDK2019
