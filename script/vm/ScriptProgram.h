// ScriptProgram: the compile context and the runnable image of one script
// module, in memory only. The compiler fills it through the emitter
// (ScriptEmitter.cpp: Emit and the label operations) while it generates code;
// afterwards the interpreter, the native calls, the disassembler and the
// debugger read it. ProgramData is the block that running code addresses
// directly: the constant pools, the globals area and the native table.
// Code positions are word indices (Opcodes.h). Not synchronised: everything is
// written by the compiling thread; after compilation only breakpoints, the
// saved opcodes and the globals area change.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "script/vm/DataType.h"
#include "script/vm/LocalDebugTable.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class VmJit;
// A native class's hooks: create constructs the native object in the memory
// it is given and returns it; destroy runs its destructor without freeing.
using NativeCreate = void* (*)(void* memory);
using NativeDestroy = void (*)(void*);

struct FunctionRecord {
    void* node = nullptr; // declaring syntax-tree node, may be null
    String signature;
    int32_t entry = 0;
};

struct LineRecord {
    int32_t position;
    int32_t line;
    String file;
};

struct NamedGlobal {
    TypeRef type;
    int32_t offset = 0;
};

struct NativeClassRecord {
    String name;
    HashMap<String, int32_t> members; // member name to byte offset
    NativeCreate create = nullptr;
    NativeDestroy destroy = nullptr;
    int32_t size = 0;
    int32_t alignment = 0;
    int32_t kind = 0; // 0 class, 1 struct
};

// Key of the state-resolution table: a class's Name and a state key.
struct StateResolutionKey {
    uint64_t className;
    uint64_t stateKey;
};

template<>
struct HashKeyTraits<StateResolutionKey> {
    static uint32_t Hash(const StateResolutionKey& key) { return HashInt64(key.className ^ (key.stateKey * 0x9E3779B97F4A7C15ull)); }
    static bool Equal(const StateResolutionKey& a, const StateResolutionKey& b)
    {
        return a.className == b.className && a.stateKey == b.stateKey;
    }
};

struct InlineDataRange {
    int32_t first;
    int32_t end; // exclusive
};

struct DestructorCall {
    int32_t target;     // entry position of the called function
    int32_t queueCount; // destructor-list length when the call was inserted
};

struct VirtualTableRange {
    int32_t offset; // byte offset in the globals area
    int32_t slots;  // 8-byte slots
};

// Where a compiler message points.
struct SourcePosition {
    int32_t column = 0;
    int32_t line = 0;
    String file;
};

struct ProgramData {
    Array<int32_t> intPool;
    HashMap<int32_t, int32_t> intIndex;
    Array<float> floatPool;
    HashMap<uint32_t, int32_t> floatIndex; // by bit pattern
    Array<double> doublePool;
    HashMap<uint64_t, int32_t> doubleIndex; // by bit pattern
    Array<uint64_t> longPool;
    HashMap<uint64_t, int32_t> longIndex;
    Array<uint64_t> widePool;
    HashMap<uint64_t, int32_t> wideIndex;
    Array<String> strings;
    HashMap<String, int32_t> stringIndex;

    Array<uint8_t> globals;
    int32_t globalsAlignment = 1;
    HashMap<String, NamedGlobal> namedGlobals;
    Array<int32_t> stringGlobals; // offsets of globals that hold a String

    Array<NativeFunction> natives;
    HashMap<String, int32_t> nativeIndex;
    Array<NativeClassRecord> nativeClasses;
    HashMap<String, int32_t> nativeClassIndex;

    int32_t liveObjects = 0;
};

class ScriptProgram {
public:
    explicit ScriptProgram(bool jitTarget);
    ~ScriptProgram();
    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;

    // ---- Constant pools: the index of an equal value, else a new entry ----
    int32_t AddIntConstant(int32_t value);
    // Floats and doubles compare by bit pattern after -0.0 becomes +0.0.
    int32_t AddFloatConstant(float value);
    int32_t AddDoubleConstant(double value);
    int32_t AddLongConstant(uint64_t value);
    int32_t AddWideConstant(uint64_t value);
    int32_t AddStringConstant(const String& value);

    // ---- Globals ----
    int32_t AllocGlobal(const TypeRef& type);
    int32_t AllocNamedGlobal(const TypeRef& type, const String& name);
    void AlignGlobals(int32_t alignment);
    void AddStringGlobal(int32_t offset) { data.stringGlobals.Add(offset); }
    void ForgetStringGlobals() { data.stringGlobals.Resize(0); }

    // ---- Natives: registering a name again returns its first index ----
    int32_t RegisterNative(const String& name, NativeFunction function);
    int32_t FindNative(const String& name) const;
    int32_t FindNativeCStr(const char* name) const;
    // The registered name of a native index, empty when out of range.
    String NativeName(int32_t index) const;
    int32_t RegisterNativeClass(const String& name, NativeCreate create, NativeDestroy destroy, int32_t size, int32_t alignment,
                                bool isStruct);
    int32_t FindNativeClass(const String& name) const;
    int32_t FindNativeStruct(const String& name) const;

    // ---- Functions, types, lines ----
    void DefineFunction(const String& name, void* node, const String& signature);
    // The name of the function whose entry is exactly at position, else empty.
    String FunctionNameAt(int32_t position) const;
    const FunctionRecord* FindFunction(const String& name) const { return functions.FindValue(name); }
    // Takes ownership; returns the registered type, which may be an earlier
    // one of the same name (the new descriptor is then freed).
    DataType* AddType(DataType* type);
    DataType* BuiltinType(int32_t kind) { return &builtinTypes[kind]; }
    void BindClassName(Name name, DataType* type);
    DataType* FindClassByName(Name name) const;
    void AddLineInfo(const SourcePosition& position);
    void AddLineRecord(int32_t position, int32_t line, const String& file);

    // ---- Debugging ----
    // Copies every word's opcode byte, so that breakpoints can be set.
    void SaveOpcodes();
    bool SetBreakpoint(int32_t position, bool on);
    // Whether a breakpoint is set at the position now (any thread).
    bool IsBreakpointSet(int32_t position) const;
    bool IsCodeAddress(const void* pointer) const;
    bool IsInlineData(int32_t position) const;
    void AddInlineData(int32_t first, int32_t end);
    bool IsLabelPosition(int32_t position) const;

    // ---- Finishing ----
    // Words of the global destructor function, added at the front; a call
    // word records its target so that FinishCode can fix its displacement.
    void PushDestructorWord(uint32_t word);
    void PushDestructorCall(int32_t target);
    void AddVirtualTable(int32_t offset, int32_t slots) { virtualTables.Add(VirtualTableRange{offset, slots}); }
    void FinishCode();
    void ResolveCodeAddresses();
    bool CheckVirtualTables() const;
    // After a translation to machine code: every code-pointer cell that
    // holds the address of a code word is rewritten to codeStart plus that
    // word's offset in codeOffsets; cells holding anything else, or words
    // without code (offset < 0), are left as they are.
    void RelocateCodePointers(const Array<int32_t>& codeOffsets, const uint8_t* codeStart);

    // ---- Emitter (ScriptEmitter.cpp) ----
    void Emit(uint32_t word);
    void EmitOp(uint32_t opcode, int32_t operand);
    void EmitOpZeroInit(uint32_t opcode, int32_t operand);
    bool EmitBranch(uint32_t opcode, int32_t target);
    int32_t EmitForwardJump(uint32_t opcode);
    bool ResolveLabel(int32_t id);
    bool ResolveLabels(Array<int32_t>& ids);
    bool ResolvePendingLabels() { return ResolveLabels(pendingLabels); }
    void MarkLabel(bool noListEntry);
    void EmitPushInt(int32_t value);
    uint32_t IntConstantWord(int32_t value);
    void EmitPushFloat(float value);
    void EmitPushDouble(double value);
    void EmitPushLong(int64_t value);
    void EmitPushULong(uint64_t value, bool recordWide);
    void EmitAddRef(const TypeRef& type);
    void EmitDeleteLocalString(int32_t slot);
    void EmitConstructTop(const TypeRef& type);
    void EmitConstructGlobal(const TypeRef& type, int32_t offset);
    static uint32_t BranchOpcodeForKind(int32_t kind, uint32_t opcode);
    void ThreadJumps();

    int32_t CodeLength() const { return code.count; }

    // Code.
    Array<uint32_t> code;
    Array<uint8_t> savedOpcodes; // one byte per word; empty unless debugging
    Array<uint8_t> breakpointsSet; // beside savedOpcodes: 1 where a breakpoint is set (atomic bytes)
    Array<int32_t> labelPositions;
    Array<InlineDataRange> inlineData;
    Array<int32_t> codeEnds;
    Array<LineRecord> lines;
    LocalDebugTable localDebugInfo;
    // A program made for the JIT keeps no debug records; it keeps the same
    // records here instead, only so that a call stopped by a runtime error
    // can release what the locals of its frames hold.
    LocalDebugTable frameLocals;
    // The table the compiler fills: frameLocals for the JIT, else the
    // debug records.
    LocalDebugTable& LocalTable() { return jitTarget ? frameLocals : localDebugInfo; }
    const LocalDebugTable& LocalTable() const { return jitTarget ? frameLocals : localDebugInfo; }

    // Functions.
    HashMap<String, FunctionRecord> functions;
    HashMap<int32_t, int32_t> entryIndex; // entry position to function record number
    int32_t globalCtorEntry = 2;
    // The global initialisers of each source file, one function each, in
    // the order the global constructor calls them; empty when the program
    // has one file (its initialisers are the global constructor itself).
    Array<int32_t> globalCtorFiles;
    int32_t globalDtorEntry = -1;

    // Types.
    DataType builtinTypes[Kind_Count];
    Array<DataType*> types;
    HashMap<String, DataType*> typeNames;
    HashMap<Name, DataType*> classes;
    // Filled by the compiler for the state natives: state class to state
    // key, and (class, state key) to the state class that class uses.
    HashMap<Name, uint64_t> stateKeys;
    HashMap<StateResolutionKey, Name> stateResolution;
    // Structs without base and members.
    HashSet<Name> nullStructTypes;

    ProgramData data;

    // Deferred work.
    Deque<uint32_t> destructorList;
    Array<DestructorCall> destructorCalls;
    Array<VirtualTableRange> virtualTables;

    // Destructor and vector destructor entries shared by every weak ([0]) and
    // every strong ([1]) pointer type; -1 until the first one is generated.
    int32_t pointerDestructors[2][2] = {{-1, -1}, {-1, -1}};

    // Code generation's messages (message, position; warnings a number too);
    // do-nothing until the owning module binds them.
    Delegate<void(const String&, const SourcePosition&)> errorDelegate;
    Delegate<void(const String&, const SourcePosition&, int32_t)> warningDelegate;

    // The module that owns the program, and its machine-code translator;
    // null until a module binds them.
    void* owner = nullptr;
    VmJit* jit = nullptr;

    // Options.
    bool jitTarget;
    bool release = false;
    bool inlining = true;
    int32_t inlineDepth = 0;
    bool profiling = false;
    Name initName;
    Name copyName;

    // Emitter state.
    int32_t fusionBarrier = 0;
    int32_t lastResolution = 0;
    Array<int32_t> labels; // by label id: position of the waiting jump
    IdAllocator labelIds;
    Array<int32_t> pendingLabels;
    Array<int32_t> functionPositions; // per-function position list, emptied per function
    // Ascending code positions where the code generator placed the tops of
    // loops it compiled for the JIT.
    Array<int32_t> loopTops;
    // Set when array subscripts are compiled without their range checks.
    bool boundsChecksOff = false;

private:
    void InitBuiltinTypes();
    void EmitGlobalAccess(uint32_t opcode, int32_t offset);
};
