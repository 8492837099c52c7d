// The object heap: memory of reflected objects (Core::Object instances) comes
// from pools named "obj_heap", one per size, alignment and class heap tag. Each
// thread keeps its own map from that key to its pool, so allocation takes no
// lock beyond the pool's own; any thread may free any object (the pools find
// an item's block by address). One global counter tracks live objects, which
// the script module checks when it shuts down.
// Core start-up calls ObjHeap::CreateCounter, shutdown ObjHeap::Shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ObjHeap {

// The global live-object counter; null before CreateCounter.
void CreateCounter();
int32_t* GetCounter();
// Frees the counter and empties the calling thread's pool map (the pools
// stay in the pool list, which frees them at exit).
void Shutdown();

// One item of the calling thread's pool for (size, alignment, extraKey); the
// alignment is raised to 8 and capped at 256. counter may be null.
void* Alloc(int32_t* counter, size_t size, size_t alignment, int32_t extraKey);
// Returns the memory to whichever pool owns it.
void Free(int32_t* counter, void* object);

} // namespace ObjHeap
