// ScriptContext: one execution context of a script module: its own VM stack
// and state, a per-context script profiler, the delegates through which
// runtime errors and debugger stops leave the VM, and the interface through
// which native code calls script code (functions by name or index, methods
// by name, index or delegate value, the global constructor and destructor,
// object creation and destruction).
// A context is used by one thread at a time; contexts of one module run on
// several threads at once. Other threads touch a context only through its
// stack's pause flag and through LockedArrayOp, which holds its mutex.
// The call operations return a run result (0, 8, 9, 10) or one of the call
// result codes below, never the value the script function computed; each
// restores the stack pointer and the this register it found.
// The module binds the program, mode, JIT, message sink and its detach hook;
// until a module exists, tests bind them themselves.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Reflect/ScriptDelegate.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmState.h"

#include <cstdint>

class ScriptProgram;
class VmJit;
struct DataType;

// Results of the call operations besides the run results.
enum CallResult : int32_t {
    CallResult_NullAddress = 2,    // CallAddress with a null code address
    CallResult_BadIndex = 3,       // CallFunctionIndex with a negative index
    CallResult_NoFunction = 4,     // Call: no function of that name
    CallResult_NullTarget = 5,     // null object, or a delegate without target
    CallResult_NoMethod = 6,       // no such method, no class, or index 0
    CallResult_NotReady = 7,       // the state has no stack or no program
};


struct ProfileFrame {
    uint64_t start;  // core timer ticks
    int32_t parent;  // profile record index, -1 for none
};

struct ProfileRecord {
    int32_t key = 0;        // String constant index of the function's name
    uint64_t calls = 0;
    uint64_t topLevel = 0;  // ticks of calls made while no other profiled function ran
    uint64_t inclusive = 0; // ticks, counted for the outermost active call only
    uint64_t exclusive = 0; // inclusive minus the time of profiled callees
    uint64_t childTime = 0; // accumulator of the callees' time
    int32_t depth = 0;      // calls in progress
    HashSet<int32_t> callers;
};

class ScriptContext : public RefCounted {
public:
    using ErrorDelegate = Delegate<void(const String& text)>;
    // (context, run result) -> true ends the run, false resumes it.
    using DebugBreakDelegate = Delegate<bool(ScriptContext* context, int32_t* result)>;
    using MessageSink = Delegate<void(const String& line)>;
    using DetachDelegate = Delegate<void(ScriptContext* context)>;
    // A dynamic-array operation run under the context's mutex.
    using ArrayOperation = int32_t (*)(const DataType* elementType, void* array, void* out, void* argument);

    // Slot counts below 1 give VmStack::kDefaultSlots.
    explicit ScriptContext(int32_t slotCount);
    ~ScriptContext() override;

    // The module's binding: its program, VM mode (0 JIT, 1 release, 2 and 3
    // debug) and, in mode 0, its JIT.
    void Bind(ScriptProgram* program, int32_t vmMode, VmJit* jit);

    void SetName(const String& text) { name = text; }
    // "name (0x...)" with the context's address.
    String GetDisplayName() const;

    // ---- Calls into script code ----
    int32_t Call(const String& function);
    int32_t CallMethod(const String& method, void* object);
    int32_t CallMethodByIndex(int32_t methodIndex, void* object);
    int32_t CallMethodByPointer(const ScriptDelegate& delegate);
    int32_t CallFunctionIndex(int32_t functionIndex);
    int32_t CallAddress(const void* address);
    // Runs the global initialisers, one source file after another: each file
    // starts with the step and byte budget armed around this call, and one
    // that fails leaves the others running. The first failure is returned.
    int32_t RunGlobalConstructors();
    int32_t RunGlobalDestructors();

    // ---- Objects from native code ----
    // A new object (strong count 0) after its constructor ran; null when the
    // program has no class of that name.
    void* NewObject(Name className);
    // Builds an object of the class in memory the caller owns; the
    // constructor's run result, 0 when nothing runs.
    int32_t ConstructInPlace(Name className, void* memory);
    // Runs the class's destructor on the object; 0 when nothing runs.
    int32_t DestroyObject(Name className, void* object);

    // ---- Debugger queries, from the stack's current code address ----
    void GetCallStack(Array<String>& lines, int32_t limit);
    int32_t GetCallDepth();
    bool GetSourcePosition(String* file, int32_t* line);
    void GetGlobals(Array<String>& lines, int32_t depth);

    int32_t LockedArrayOp(const DataType* elementType, ArrayOperation operation, void* array, void* out, void* argument);

    // ---- Profiling, by String constant index of the function's name ----
    void ProfileEnter(int32_t key);
    void ProfileExit(int32_t key);
    const HashMap<int32_t, ProfileRecord>& ProfileRecords() const { return profileRecords; }

    // What the debug-break delegate does until a debugger binds its own:
    // reports the stop and the call stack, waits while paused, resumes.
    bool DefaultDebugBreak(int32_t* result);

    // The lock of LockedArrayOp; the module's destroy hook holds it too.
    Mutex* GetMutex() { return &mutex; }
    VmState& State() { return state; }
    VmStack& Stack() { return stack; }

    ErrorDelegate errorDelegate;
    DebugBreakDelegate debugBreak;
    // The module's message event: profile reports and debug-break texts.
    MessageSink messageSink;
    // Removes the context from its module's context list; run on destruction.
    DetachDelegate detach;
    void* module = nullptr;
    // Debugger stepping. The request (0 none, 1 into, 2 over, 3 out) is
    // written by debugger threads with atomics; the mode and the place the
    // step began are written only by the thread running the context.
    int32_t stepRequest = 0;
    int32_t stepMode = 0;
    int32_t stepDepth = 0;
    int32_t stepLine = 0;
    String stepFile;
    String stepFunction;
    // When set, "*SETSTATELABEL" stores its delegate here.
    void* stateDelegateTarget = nullptr;

private:
    int32_t RunFrom(const uint32_t* start);
    int32_t RunMachineCode(int32_t functionIndex, const void* address);
    int32_t CallOnObject(void* object, int32_t methodIndex, const void* address);
    int32_t RunGlobalFunction(int32_t entry);
    const void* EntryAddress(int32_t entry) const;
    int32_t FindProfileRecord(int32_t key);
    void WriteProfileReport();
    void Send(const String& line);

    Array<ProfileFrame> profileStack;
    HashMap<int32_t, ProfileRecord> profileRecords; // insertion order kept
    int32_t currentRecord = -1;
    int32_t profileLevel = 0;
    String name;
    VmStack stack;
    VmState state;
    VmJit* jit = nullptr;
    int32_t vmMode = 1;
    Mutex mutex;
};

// Limits the script code run on a context while it lives to `steps` taken
// backward branches and calls and `bytes` of new storage (string growth,
// array storage, objects; 0 or less: no limit); a run that uses either up
// ends with a runtime error naming the function (its call stack names the
// script and line). Hosts put it around
// code that must end before they go on: global constructors and
// destructors, plug-in set-up.
class ScriptStepBudget {
public:
    ScriptStepBudget(ScriptContext* context, int64_t steps, int64_t bytes = 0)
        : stack(context ? &context->Stack() : nullptr), saved(stack ? stack->stepsLeft : 0),
          savedBytes(stack ? stack->bytesLeft : 0), savedCounted(stack ? stack->stepsCounted : 0)
    {
        if (stack && steps > 0) {
            stack->stepsLeft = steps;
            stack->stepsCounted = 1;
        }
        if (stack && bytes > 0)
            stack->bytesLeft = bytes;
        if (stack)
            stack->nativeFailure = nullptr;
    }
    ~ScriptStepBudget()
    {
        if (stack) {
            stack->stepsLeft = saved;
            stack->bytesLeft = savedBytes;
            stack->stepsCounted = savedCounted;
            stack->nativeFailure = nullptr;
        }
    }
    ScriptStepBudget(const ScriptStepBudget&) = delete;
    ScriptStepBudget& operator=(const ScriptStepBudget&) = delete;

private:
    VmStack* stack;
    int64_t saved;
    int64_t savedBytes;
    uint8_t savedCounted;
};
