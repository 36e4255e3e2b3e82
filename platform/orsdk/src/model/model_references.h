// Host properties that refer to a scene model (a template's bound model, a device's binding
// root). The host clears them when the model is deleted, so none is left dangling.
#pragma once

#include "fbsdk/fbmodel.h"

namespace orsdk {

void TrackModelReference(ORSDK2019::FBProperty<ORSDK2019::FBModel*>* reference);
void UntrackModelReference(ORSDK2019::FBProperty<ORSDK2019::FBModel*>* reference);
void ClearReferencesTo(const ORSDK2019::FBModel* model);

}  // namespace orsdk
