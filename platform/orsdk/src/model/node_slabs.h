// The slabs animation nodes are cut from (layout in fbsdk/fbmodel.h, orsdk::node_slab):
// cells handed out side by side in the order they are asked for, so the nodes a device or
// a take makes in one go have their channel lines in one run.
//
//   void* cell = node_slabs::Allocate();   // kCellBytes, its channel line kept with it
//   node_slabs::Free(cell);
//
// Threads: any thread; one lock, taken only when nodes are made or deleted, never by their
// per-sample calls. A freed cell is handed out again (the last freed first); slabs stay
// with the host until the process ends. Under AddressSanitizer a free cell and its line are
// poisoned until the cell is handed out again, so a use after delete is still caught.
#pragma once

namespace orsdk::node_slabs {

// A cell for one node; throws std::bad_alloc when the system has no memory left.
void* Allocate();
void Free(void* cell);

}  // namespace orsdk::node_slabs
