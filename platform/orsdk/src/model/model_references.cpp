#include "model/model_references.h"

#include <mutex>
#include <unordered_map>
#include <vector>
#include "orsdk_host/host_side.h"

namespace orsdk {
namespace {

using Reference = ORSDK2019::FBProperty<ORSDK2019::FBModel*>;

// Every tracked property under the model it refers to, so that deleting a model clears its
// references without looking at all the others (a scene of 65,536 markers has as many
// templates). A model's references are a plain vector, and each property remembers its
// place in it, so filing and unfiling are a push and a swap with the last: no node or
// table per model.
struct References {
    struct Filing {
        const ORSDK2019::FBModel* model = nullptr;
        std::size_t index = 0;  // the property's place in byModel[model]
    };

    std::recursive_mutex mutex;
    std::unordered_map<Reference*, Filing> filedUnder;
    std::unordered_map<const ORSDK2019::FBModel*, std::vector<Reference*>> byModel;

    void File(Reference* reference, const ORSDK2019::FBModel* model)
    {
        Filing& filing = filedUnder[reference];
        if (filing.model == model) return;
        Unfile(filing);
        filing.model = model;
        if (!model) return;
        std::vector<Reference*>& holders = byModel[model];
        filing.index = holders.size();
        holders.push_back(reference);
    }
    void Unfile(Filing& filing)
    {
        if (!filing.model) return;
        const auto holders = byModel.find(filing.model);
        filing.model = nullptr;
        if (holders == byModel.end()) return;
        std::vector<Reference*>& references = holders->second;
        if (filing.index + 1 < references.size()) {
            Reference* moved = references.back();
            references[filing.index] = moved;
            filedUnder[moved].index = filing.index;
        }
        references.pop_back();
        if (references.empty()) byModel.erase(holders);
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
    Table().Unfile(filed->second);
    Table().filedUnder.erase(filed);
}

void ClearReferencesTo(const ORSDK2019::FBModel* model)
{
    // Held while clearing, so that no owner can destroy a property between the look-up and
    // the write; recursive because each write refiles its property through the change hook.
    std::lock_guard lock(Table().mutex);
    const auto holders = Table().byModel.find(model);
    if (holders == Table().byModel.end()) return;
    const std::vector<Reference*> references = holders->second;
    for (Reference* reference : references)
        if (reference->Get() == model) reference->Set(nullptr);
}

}  // namespace orsdk
