// Thread-local data. Two kinds:
// - Operating-system slots (pthread keys here): AllocThreadLocal and friends.
//   Core keeps three of them, made by InitThreads and freed by
//   ShutdownThreads: the calling thread's profile buffer, its thread number
//   and its temp storage (the one inside its Thread object). Before
//   InitThreads and after ShutdownThreads GetThreadSlot returns null.
// - Per-thread records owned by the module that uses them (the job system's
//   worker data, the profiler's suspension depth, the fallback temp storage):
//   C++ thread_local variables, zero on a new thread and touched only by
//   their own thread.
#pragma once

#include <cstdint>

bool AllocThreadLocal(int32_t* key);
bool FreeThreadLocal(int32_t key);
void* GetThreadLocal(int32_t key);
bool SetThreadLocal(int32_t key, void* value);

enum ThreadSlot {
    ThreadSlotProfile,      // ProfileBuffer*
    ThreadSlotNumber,       // the thread number stored as a pointer-sized integer
    ThreadSlotTempStorage,  // TempStorage*
    ThreadSlotCount
};

// Null (or 0) while the slots do not exist.
void* GetThreadSlot(ThreadSlot slot);
void SetThreadSlot(ThreadSlot slot, void* value);

// Steps of InitThreads and ShutdownThreads: make and free the three slots.
void CreateThreadSlots();
void DestroyThreadSlots();
