// Host properties that refer to a scene model (a template's bound model, a device's binding
// root). The host clears them when the model is deleted, so none is left dangling.
//
// The owner of such a property keeps a filing beside it, tracks the property with it once
// both are built and untracks it before either dies. A model must not be set into a
// property while it is being deleted (its list of references is gone by then).
#pragma once

#include "fbsdk/fbmodel.h"

namespace orsdk {

void TrackModelReference(ORSDK2019::FBProperty<ORSDK2019::FBModel*>* reference, ModelReferenceFiling* filing);
void UntrackModelReference(ModelReferenceFiling* filing);
void ClearReferencesTo(ORSDK2019::FBModel* model);

}  // namespace orsdk
