#include "model/model_references.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "orsdk_host/host_side.h"

namespace orsdk {
namespace {

using Reference = ORSDK2019::FBProperty<ORSDK2019::FBModel*>;

// Every tracked property under the model it refers to, so that deleting a model clears its
// references without looking at all the others (a scene of 65,536 markers has as many
// templates).
struct References {
    std::recursive_mutex mutex;
    std::unordered_map<Reference*, const ORSDK2019::FBModel*> filedUnder;
    std::unordered_map<const ORSDK2019::FBModel*, std::unordered_set<Reference*>> byModel;

    void File(Reference* reference, const ORSDK2019::FBModel* model)
    {
        auto& filed = filedUnder[reference];
        if (filed == model) return;
        Unfile(reference, filed);
        filed = model;
        if (model) byModel[model].insert(reference);
    }
    void Unfile(Reference* reference, const ORSDK2019::FBModel* model)
    {
        if (!model) return;
        const auto holders = byModel.find(model);
        if (holders == byModel.end()) return;
        holders->second.erase(reference);
        if (holders->second.empty()) byModel.erase(holders);
    }
};

References& Table()
{
    static auto* table = new References;
    return *table;
}

}  // namespace

void TrackModelReference(Reference* reference)
{
    {
        std::lock_guard lock(Table().mutex);
        Table().File(reference, reference->Get());
    }
    orsdk_host::HostSide::SetChangeHook(*reference, [reference] {
        std::lock_guard lock(Table().mutex);
        if (Table().filedUnder.count(reference)) Table().File(reference, reference->Get());
    });
}

void UntrackModelReference(Reference* reference)
{
    orsdk_host::HostSide::SetChangeHook(*reference, nullptr);
    std::lock_guard lock(Table().mutex);
    const auto filed = Table().filedUnder.find(reference);
    if (filed == Table().filedUnder.end()) return;
    Table().Unfile(reference, filed->second);
    Table().filedUnder.erase(filed);
}

void ClearReferencesTo(const ORSDK2019::FBModel* model)
{
    // Held while clearing, so that no owner can destroy a property between the look-up and
    // the write; recursive because each write refiles its property through the change hook.
    std::lock_guard lock(Table().mutex);
    const auto holders = Table().byModel.find(model);
    if (holders == Table().byModel.end()) return;
    const std::vector<Reference*> references(holders->second.begin(), holders->second.end());
    for (Reference* reference : references)
        if (reference->Get() == model) reference->Set(nullptr);
}

}  // namespace orsdk
