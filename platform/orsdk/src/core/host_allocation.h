// The host allocator's bookkeeping, for a class that brings its own storage (animation
// nodes): a block it hands out is admitted here just before the object is constructed in
// it, so that FBDelete may delete the object and the live count includes it; released when
// the object's storage is given back.
#pragma once

#include <cstddef>

namespace orsdk {

// Returns block. Call right before the constructor runs in it (FBComponent is the first base).
void* AdmitHostBlock(void* block, std::size_t size);
void ReleaseHostBlock();

}  // namespace orsdk
