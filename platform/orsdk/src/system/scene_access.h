// The one scene of the host, and the host's notes about take curves, for the model and
// device sources.
#pragma once

#include "fbsdk/fbsystem.h"

namespace orsdk {

ORSDK2019::FBScene& CurrentScene();
// Every take drops its link to a node that is being destroyed.
void ForgetRecordSourceInTakes(const ORSDK2019::FBAnimationNode* node);

}  // namespace orsdk
