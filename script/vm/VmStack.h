// VmStack: the register file and evaluation stack of one thread of script
// execution; NativeFrame is the same object as natives and builtins see it.
// The stack is an array of 8-byte slots growing toward lower addresses; slot
// k is k * 8 bytes above the stack pointer. A 32-bit value lives in the low
// four bytes of its slot, and 32-bit writes leave the upper four as they were.
// A ScriptContext owns one stack; the stack belongs to one thread at a time,
// and only the pause flag is written by other threads (relaxed atomics).
// Below the counted slots lies a reserve of kReserveSlots that takes the
// unchecked pushes of a function whose call already passed the room test.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>
#include <cstring>

class ScriptProgram;
struct ProgramData;

// The calling convention of every routine that generated code calls.
#define VM_CALL __attribute__((ms_abi))

struct NativeFrame {
    // Address of the top slot.
    uint8_t* sp = nullptr;
    // The current object of method code.
    void* thisReg = nullptr;
    // Slot storage: the reserve, then the counted slots.
    Array<uint64_t> slots;
    // The initial stack pointer, 16-byte aligned.
    uint8_t* top = nullptr;
    ProgramData* runtime = nullptr;
    ScriptProgram* program = nullptr;
    // The ScriptContext that owns the stack, handed to the debugger.
    void* owner = nullptr;
    // Where call-stack and source-position queries start.
    const uint32_t* currentCode = nullptr;
    int32_t stopIndex = -1;
    int32_t nativeDepth = 0;
    int32_t pauseFlag = 0;

    // First counted slot; calls and raw pushes keep the stack pointer above it.
    uint8_t* storageStart = nullptr;

    // Taken backward branches and calls this stack may still make before the
    // run stops with a runtime error; a host arms it around code that must
    // end (global constructors, plug-in set-up) and disarms it afterwards.
    int64_t stepsLeft = kUnlimitedSteps;
    static constexpr int64_t kUnlimitedSteps = INT64_MAX;
    // Nonzero while a budget is armed. JIT code counts steps only when a
    // budget was armed as it entered: outside one, a call or backward branch
    // costs it nothing beyond the machine stack's room test.
    uint8_t stepsCounted = 0;

    // Bytes of new storage (string growth, array storage, objects) the
    // script may still take while a host's budget is armed (the same code
    // as the step budget); past it the allocating builtin or native stops
    // the run with a runtime error instead of allocating. Whatever the
    // budget, no string grows past kMaxStringBytes, so a script can never
    // exhaust the process's memory on one string.
    int64_t bytesLeft = kUnlimitedSteps;
    static constexpr int64_t kMaxStringBytes = int64_t(256) << 20;

    // Charges `bytes` of new storage to the budget: null when they fit, else
    // the runtime error's text (nothing charged).
    const char* ChargeAllocation(int64_t bytes)
    {
        if (bytes > bytesLeft)
            return "script allocation budget exceeded";
        if (bytes > 0)
            bytesLeft -= bytes;
        return nullptr;
    }
    // Charges a string growing by `added` bytes to `total`: null when it may,
    // else the runtime error's text (nothing charged).
    const char* ChargeStringGrowth(int64_t added, int64_t total)
    {
        if (total > kMaxStringBytes)
            return "script string too long (over 256 MiB)";
        return ChargeAllocation(added);
    }

    // The runtime error a native met (storage past the budget), or null.
    // Natives cannot return one, so they leave it here; the interpreter and
    // generated code check it when a native returns and stop the run.
    const char* nativeFailure = nullptr;

    // The machine-stack limit of the thread running JIT code on this stack,
    // written at every entry: a call at or below it fails with "stack
    // overflow" (with a budget armed, the call's count tests it here).
    uint64_t machineStackLimit = 0;

    // ChargeAllocation and ChargeStringGrowth for natives: false, with the
    // failure left for the run, when the bytes do not fit.
    bool ChargeNativeAllocation(int64_t bytes) { return LeaveFailure(ChargeAllocation(bytes)); }
    bool ChargeNativeStringGrowth(int64_t added, int64_t total)
    {
        return LeaveFailure(ChargeStringGrowth(added, total));
    }
    bool LeaveFailure(const char* refused)
    {
        if (refused)
            nativeFailure = refused;
        return refused == nullptr;
    }

    uint8_t* Arg(int32_t n) const { return sp + int64_t(n) * 8; }
    int32_t ArgInt(int32_t n) const
    {
        int32_t value;
        memcpy(&value, Arg(n), 4);
        return value;
    }
    uint64_t ArgWord(int32_t n) const
    {
        uint64_t value;
        memcpy(&value, Arg(n), 8);
        return value;
    }
    void* ArgPointer(int32_t n) const
    {
        void* value;
        memcpy(&value, Arg(n), 8);
        return value;
    }
    String* ArgString(int32_t n) const { return reinterpret_cast<String*>(Arg(n)); }

    // Releases the String in slot n; the slot becomes the empty string.
    void ReleaseString(int32_t n) { ArgString(n)->Release(); }
    // Slot n takes a reference to s and releases what it held.
    void SetString(int32_t n, const String& s) { ArgString(n)->Assign(s); }
    // Pushes a slot holding a new reference to s.
    void PushString(const String& s)
    {
        PushZeros(1);
        SetString(0, s);
    }
    void PushZeros(int32_t n)
    {
        sp -= int64_t(n) * 8;
        memset(sp, 0, size_t(n) * 8);
    }
    void Pop(int32_t n) { sp += int64_t(n) * 8; }
    void PushWord(uint64_t value)
    {
        sp -= 8;
        memcpy(sp, &value, 8);
    }
    void PushInt(int32_t value) { PushWord(uint64_t(uint32_t(value))); }
    void PushPointer(const void* value)
    {
        sp -= 8;
        memcpy(sp, &value, 8);
    }
    void SetInt(int32_t n, int32_t value) { memcpy(Arg(n), &value, 4); }
    void SetWord(int32_t n, uint64_t value) { memcpy(Arg(n), &value, 8); }
    void SetPointer(int32_t n, const void* value) { memcpy(Arg(n), &value, 8); }
};

// One frame of a run that stopped early: the slot its locals are counted
// from (the return-address slot in the interpreter, the stack pointer the
// function was entered with in machine code) and the code position where
// it stopped.
struct StoppedFrame {
    uint8_t* base;
    int32_t position;
};

class VmStack : public NativeFrame {
public:
    static constexpr int32_t kReserveSlots = 256;
    static constexpr int32_t kDefaultSlots = 65536;

    // n + 3 zero slots (plus the reserve); n below 1 is the caller's to
    // replace (ScriptContext asks kDefaultSlots then).
    explicit VmStack(int32_t slotCount);
    VmStack(const VmStack&) = delete;
    VmStack& operator=(const VmStack&) = delete;

    // The number of counted slots (n + 3).
    int32_t StorageSlots() const { return slots.count - kReserveSlots; }

    // The size a context asks for: its requested count, or kDefaultSlots
    // when that is below 1.
    static int32_t ContextSlotCount(int32_t requested) { return requested < 1 ? kDefaultSlots : requested; }

    // A call wrote its return address at slot; frames recorded at or below
    // it ended without returning (a run that stopped early).
    void EnterFrame(uint8_t* slot)
    {
        LeaveFrame(slot);
        frameSlots.Add(slot);
    }
    // A return read its return address at slot.
    void LeaveFrame(const uint8_t* slot)
    {
        while (frameSlots.count > 0 && frameSlots.data[frameSlots.count - 1] <= slot)
            frameSlots.count--;
    }

    // The return-address slot of every script frame in progress, outermost
    // first (the addresses fall). The interpreter's calls and returns and
    // the entries from native code keep it, so that a failed run finds the
    // locals of each of its frames without guessing which slot holds a
    // return address (a reserved result slot may still hold an old one).
    Array<uint8_t*> frameSlots;

    // The frames of the last run of machine code that a trap stopped,
    // innermost first, found by the JIT; the call that entered the code
    // releases their locals.
    Array<StoppedFrame> stoppedFrames;
};

using NativeFunction = void(VM_CALL*)(NativeFrame*);
// Builtins that can fail: a message text, or null on success.
using TrapFunction = const char*(VM_CALL*)(NativeFrame*);

// Converts between routine types; the failing builtins travel in the
// native table as plain routines and are converted back before the call.
// The detour through the generic function type tells the compiler the
// conversion is meant.
template<class To, class From>
inline To CastRoutine(From routine)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(routine));
}
