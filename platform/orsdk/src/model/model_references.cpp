#include "model/model_references.h"

#include "core/address_table.h"

#include "orsdk_host/host_side.h"
#include <mutex>
#include <vector>

namespace orsdk {
namespace {

using Reference = ORSDK2019::FBProperty<ORSDK2019::FBModel*>;

// Every tracked property under the model it refers to, so that deleting a model clears its
// references without looking at all the others (a scene of 65,536 markers has as many
// templates). The properties that refer to one model form a doubly linked list through
// their filings, headed in heads: filing and unfiling a property touch only it and its two
// neighbours, and nothing is allocated per model or per property.
struct References {
    struct Filing {
        const ORSDK2019::FBModel* model = nullptr;
        Reference* previous = nullptr;  // in the list of model's references
        Reference* next = nullptr;
    };

    std::recursive_mutex mutex;
    AddressTable<Filing> filings;    // every tracked property
    AddressTable<Reference*> heads;  // each referred model's first property

    void File(Reference* reference, const ORSDK2019::FBModel* model)
    {
        Filing* filing = filings.Find(reference);
        if (!filing || filing->model == model) return;
        Unlink(*filing);
        if (!model) return;
        Reference*& head = heads.Insert(model, nullptr);
        *filing = {model, nullptr, head};
        if (head) filings.Find(head)->previous = reference;
        head = reference;
    }
    void Unlink(Filing& filing)
    {
        if (!filing.model) return;
        if (filing.previous) filings.Find(filing.previous)->next = filing.next;
        else if (filing.next) *heads.Find(filing.model) = filing.next;
        else heads.Erase(filing.model);
        if (filing.next) filings.Find(filing.next)->previous = filing.previous;
        filing = {};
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
        Table().filings.Insert(reference);
        Table().File(reference, reference->Get());
    }
    orsdk_host::HostSide::SetChangeHook(*reference, [reference] {
        std::lock_guard lock(Table().mutex);
        Table().File(reference, reference->Get());  // nothing once the property is untracked
    });
}

void UntrackModelReference(Reference* reference)
{
    orsdk_host::HostSide::SetChangeHook(*reference, nullptr);
    std::lock_guard lock(Table().mutex);
    References::Filing* filing = Table().filings.Find(reference);
    if (!filing) return;
    Table().Unlink(*filing);
    Table().filings.Erase(reference);
}

void ClearReferencesTo(const ORSDK2019::FBModel* model)
{
    // Held while clearing, so that no owner can destroy a property between the look-up and
    // the write; recursive because each write refiles its property through the change hook.
    std::lock_guard lock(Table().mutex);
    std::vector<Reference*> references;
    Reference* const* head = Table().heads.Find(model);
    for (Reference* at = head ? *head : nullptr; at; at = Table().filings.Find(at)->next) references.push_back(at);
    for (Reference* reference : references)
        if (reference->Get() == model) reference->Set(nullptr);
}

}  // namespace orsdk
