/*
 * Keeps the scene's parent-child tree and works out global transforms from it. A model registers
 * with the current scene when built and leaves it when destroyed. Each link is held twice, in the
 * parent's Children and the child's Parent; the hooks on Children, AcceptChild and ForgetChild,
 * keep the two in step. No global transform is cached: GetGlobalMatrix composes the local ones up
 * the Parent chain on every call.
 */
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbsystem.h"
#include "model/model_references.h"
#include "orsdk_host/host_side.h"
#include "system/scene_access.h"

#include <cmath>
#include <numbers>

namespace ORSDK2019 {
namespace {

using Matrix = std::array<double, 16>;

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    // Row-major: element (row, column) sits at row * 4 + column. The products are summed in place,
    // so the result has to start at zero.
    Matrix result{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            for (int k = 0; k < 4; ++k) result[row * 4 + column] += a[row * 4 + k] * b[k * 4 + column];
    return result;
}

// T * Rz * Ry * Rx: the rotation turns about X first, then Y, then Z.
Matrix LocalMatrix(const FBVector3d& translation, const FBVector3d& rotationDegrees)
{
    const double toRadians = std::numbers::pi / 180.0;
    const double cx = std::cos(rotationDegrees[0] * toRadians), sx = std::sin(rotationDegrees[0] * toRadians);
    const double cy = std::cos(rotationDegrees[1] * toRadians), sy = std::sin(rotationDegrees[1] * toRadians);
    const double cz = std::cos(rotationDegrees[2] * toRadians), sz = std::sin(rotationDegrees[2] * toRadians);
    // clang-format off  (the matrix, row by row)
    return {
        cz * cy,
        cz * sy * sx - sz * cx,
        cz * sy * cx + sz * sx,
        translation[0],
        sz * cy,
        sz * sy * sx + cz * cx,
        sz * sy * cx - cz * sx,
        translation[1],
        -sy,
        cy * sx,
        cy * cx,
        translation[2],
        0,
        0,
        0,
        1,
    };
    // clang-format on
}

}  // namespace

FBModel::FBModel(const char* name, HIObject object) : FBComponent(object)
{
    orsdk_host::HostSide::SetHooks(
        Children, [this](FBModel* child) { return AcceptChild(child); },
        [this](FBModel* child) { ForgetChild(child); });
    LongName = name ? name : "";
    // Hooked only after the first assignment, so that naming the model here does not reach
    // NoteName before AddModel has run.
    orsdk_host::HostSide::SetChangeHook(LongName, [this] { orsdk::CurrentScene().NoteName(this); });
    orsdk::CurrentScene().AddModel(this);
}

FBModel::~FBModel()
{
    orsdk::CurrentScene().RemoveModel(this);
    // Leaving through the parent's list rather than resetting Parent alone keeps a deleted model
    // out of Children.
    if (FBModel* parent = Parent.Get()) parent->Children.Remove(this);
    Children.RemoveAll();  // the children stay, without a parent
    orsdk::ClearReferencesTo(this);
}

bool FBModel::Is(int typeId) const { return typeId == FBModel::TypeInfo || FBComponent::Is(typeId); }

bool FBModel::AcceptChild(FBModel* child)
{
    if (child == this) return false;
    // Only a model with children can stand above this one; the walk up is skipped for the
    // rest, so that building a chain of thousands of skeletons stays linear.
    if (child->Children.GetCount() > 0)
        for (const FBModel* ancestor = Parent.Get(); ancestor; ancestor = ancestor->Parent.Get())
            if (ancestor == child) return false;
    // A child has one parent at a time, so it leaves the former list before Parent is overwritten.
    // Adding it again under the same parent skips that removal.
    FBModel* former = child->Parent.Get();
    if (former && former != this) former->Children.Remove(child);
    child->Parent = this;
    return true;
}

void FBModel::ForgetChild(FBModel* child)
{
    // A child that already names another parent keeps it.
    if (child->Parent.Get() == this) child->Parent = nullptr;
}

std::array<double, 16> FBModel::GetGlobalMatrix() const
{
    Matrix global = LocalMatrix(Translation.Get(), Rotation.Get());
    // Each ancestor multiplies from the left, so the nearest one is applied first. A child at (5,
    // 0, 0) under a root at (10, 0, 0) turned 90 degrees about Z ends up at (10, 5, 0), give or
    // take rounding.
    for (const FBModel* ancestor = Parent.Get(); ancestor; ancestor = ancestor->Parent.Get())
        global = Multiply(LocalMatrix(ancestor->Translation.Get(), ancestor->Rotation.Get()), global);
    return global;
}

FBVector3d FBModel::GetGlobalTranslation() const
{
    const Matrix global = GetGlobalMatrix();
    // The fourth column of the row-major matrix holds the translation.
    return FBVector3d(global[3], global[7], global[11]);
}

FBModelNull::FBModelNull(const char* name, HIObject object) : FBModel(name, object) {}
bool FBModelNull::Is(int typeId) const { return typeId == FBModelNull::TypeInfo || FBModel::Is(typeId); }

FBModelMarker::FBModelMarker(const char* name, HIObject object) : FBModel(name, object) {}
bool FBModelMarker::Is(int typeId) const { return typeId == FBModelMarker::TypeInfo || FBModel::Is(typeId); }

FBModelSkeleton::FBModelSkeleton(const char* name, HIObject object) : FBModel(name, object) {}
bool FBModelSkeleton::Is(int typeId) const { return typeId == FBModelSkeleton::TypeInfo || FBModel::Is(typeId); }

FBModel* FBFindModelByLabelName(const char* name) { return name ? orsdk::CurrentScene().FindModel(name) : nullptr; }

}  // namespace ORSDK2019
