#include "model/model_references.h"

#include "orsdk_host/host_side.h"
#include <mutex>

namespace orsdk {

using Reference = ORSDK2019::FBProperty<ORSDK2019::FBModel*>;

// The properties that refer to one model form a doubly linked list through their filings,
// headed in the model: filing and unfiling a property touch only it, its two neighbours and
// the model, and nothing is allocated or looked up (a scene of 65,536 markers has as many
// templates). One lock for all lists, as a property moves from one model's list to another's.
struct ModelReferences {
    static std::recursive_mutex& Mutex()
    {
        static auto* mutex = new std::recursive_mutex;
        return *mutex;
    }
    // Mutex held.
    static void File(ModelReferenceFiling& filing, ORSDK2019::FBModel* model)
    {
        if (!filing.mProperty || filing.mModel == model) return;
        Unlink(filing);
        if (!model) return;
        filing.mModel = model;
        filing.mNext = model->mReferences;
        if (filing.mNext) filing.mNext->mPrevious = &filing;
        model->mReferences = &filing;
    }
    static void Unlink(ModelReferenceFiling& filing)
    {
        if (!filing.mModel) return;
        if (filing.mPrevious) filing.mPrevious->mNext = filing.mNext;
        else filing.mModel->mReferences = filing.mNext;
        if (filing.mNext) filing.mNext->mPrevious = filing.mPrevious;
        filing.mModel = nullptr;
        filing.mPrevious = filing.mNext = nullptr;
    }
    static void Track(Reference* reference, ModelReferenceFiling* filing)
    {
        {
            std::lock_guard lock(Mutex());
            filing->mProperty = reference;
            File(*filing, reference->Get());
        }
        orsdk_host::HostSide::SetChangeHook(*reference, [filing] {
            std::lock_guard lock(Mutex());
            File(*filing, filing->mProperty ? filing->mProperty->Get() : nullptr);  // nothing once untracked
        });
    }
    static void Untrack(ModelReferenceFiling* filing)
    {
        Reference* const reference = filing->mProperty;
        if (!reference) return;
        orsdk_host::HostSide::SetChangeHook(*reference, nullptr);
        std::lock_guard lock(Mutex());
        Unlink(*filing);
        filing->mProperty = nullptr;
    }
    static void Clear(ORSDK2019::FBModel* model)
    {
        // Held while clearing, so that no owner can untrack a property between the look-up
        // and the write; recursive because each write runs the property's change hook. A
        // filing leaves the list before its property is written: a property whose value
        // moved on already is refiled by its own pending hook.
        std::lock_guard lock(Mutex());
        while (ModelReferenceFiling* filing = model->mReferences) {
            Unlink(*filing);
            if (filing->mProperty->Get() == model) filing->mProperty->Set(nullptr);
        }
    }
};

void TrackModelReference(Reference* reference, ModelReferenceFiling* filing)
{
    ModelReferences::Track(reference, filing);
}
void UntrackModelReference(ModelReferenceFiling* filing) { ModelReferences::Untrack(filing); }
void ClearReferencesTo(ORSDK2019::FBModel* model) { ModelReferences::Clear(model); }

}  // namespace orsdk
