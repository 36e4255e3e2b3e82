#include "model/model_references.h"

#include <mutex>
#include <unordered_set>

namespace orsdk {
namespace {

struct References {
    std::recursive_mutex mutex;
    std::unordered_set<ORSDK2019::FBProperty<ORSDK2019::FBModel*>*> properties;
};

References& Table()
{
    static auto* table = new References;
    return *table;
}

}  // namespace

void TrackModelReference(ORSDK2019::FBProperty<ORSDK2019::FBModel*>* reference)
{
    std::lock_guard lock(Table().mutex);
    Table().properties.insert(reference);
}

void UntrackModelReference(ORSDK2019::FBProperty<ORSDK2019::FBModel*>* reference)
{
    std::lock_guard lock(Table().mutex);
    Table().properties.erase(reference);
}

void ClearReferencesTo(const ORSDK2019::FBModel* model)
{
    // Held while clearing, so that no owner can destroy a property between the test and the
    // write; recursive because a property's change hook may make a template.
    std::lock_guard lock(Table().mutex);
    for (auto* property : Table().properties)
        if (property->Get() == model) property->Set(nullptr);
}

}  // namespace orsdk
