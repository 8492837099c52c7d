// ScriptModule: one compiled script world. It owns the compiler front (until
// compilation ends), the program image, the JIT in VM mode 0, the execution
// contexts, the breakpoints and the prelude that every module parses before
// any user source. The engine, the editor's plug-in runner and its script
// tools hold modules; the owner registers native classes, structs and
// functions first, binds the seven events, adds the sources and compiles.
// VM modes: 0 JIT, 1 release, 2 debug, 3 the debug-server variant of 2; the
// module never changes its mode.
// Threads: construction, adding sources and compiling run on the owner's
// thread while no code runs. The context list is guarded by the context
// mutex; the breakpoint list has its own lock. The destroy hook runs on the
// main context: only the thread that uses the main context may call it.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "script/vm/BreakpointList.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"

#include <cstdint>

class AstNode;
class ScriptCompiler;
class ScriptModule;
class Stream;
class VmJit;

// Chains member bindings after a class or struct registration.
struct NativeClassBinder {
    ScriptModule* module;
    uint64_t reserved;
    int32_t classIndex;
    bool active;

    // Binds a member that script code declares in the native class to its
    // byte offset in the native object; the last binding of a name wins.
    NativeClassBinder& AddProperty(const char* memberName, int32_t offset);
};

class ScriptModule : public RefCounted {
public:
    // Compile flags.
    static constexpr uint32_t kResolveOnly = 1;
    static constexpr uint32_t kKeepCompiler = 2;
    static constexpr uint32_t kKeepSyntaxTree = 4;
    static constexpr int32_t kMainContextSlots = 2048;

    enum Phase : int32_t { Phase_Io, Phase_Parse, Phase_Resolve, Phase_Codegen, Phase_Jit, Phase_Cleanup, Phase_Count };
    // "IO (memory)", "parse", "resolve", "codegen", "JIT", "cleanup".
    static const char* PhaseName(int32_t phase);

    // The JIT library installs the routine that makes its translator; without
    // one a mode-0 module cannot compile.
    using JitFactory = VmJit* (*)();
    static void SetJitFactory(JitFactory factory);

    using ErrorEvent = Delegate<void(const String& message, const SourcePosition& position)>;
    using WarningEvent = Delegate<void(const String& message, const SourcePosition& position, int32_t level)>;
    using CompilingEvent = Delegate<void(const String& source)>;
    using ResolvedEvent = Delegate<void(int32_t passes)>;
    using MessageEvent = Delegate<void(const String& text)>;
    using VtableChangedEvent = Delegate<void(void* object, Name className)>;
    using ObjectCreatedEvent = Delegate<void(void* object, const DataType* type)>;
    // Test and benchmark hook: when bound, Compile still resolves the
    // sources (the prelude included) but emits the program through it
    // instead of the compiler's code generation.
    using CodeGenerator = Delegate<bool(ScriptProgram& program)>;

    explicit ScriptModule(int32_t vmMode);
    ~ScriptModule() override;

    // ---- Sources and compilation ----
    bool AddSource(Stream& source, const String& name);
    bool AddSourceFile(const String& path);
    // Flags: kResolveOnly, kKeepCompiler, kKeepSyntaxTree.
    bool Compile(uint32_t flags);
    void FreeCompiler();
    void SetInlining(bool enable);
    // Refused (false) in the debug modes 2 and 3.
    bool SetRuntimeChecks(bool enable);

    // ---- Contexts ----
    RefPtr<ScriptContext> CreateContext(int32_t stackSlots);
    Array<RefPtr<ScriptContext>> GetContexts();
    // Removes a context from the list; its destruction calls this.
    void DetachContext(ScriptContext* context);
    ScriptContext* GetMainContext() const { return mainContext.Get(); }

    // ---- Queries: 0, null or empty without a program ----
    String GetPrelude() const { return prelude; }
    int32_t GetCodeSize() const;
    bool GetJitCode(void** code, int32_t* size);
    const Array<DataType*>* GetTypes() const;
    AstNode* GetAst() const;
    // The entry code position, 0 when absent.
    int32_t FindFunctionIndex(StringView name) const;
    void* FindGlobalAddress(const String& name) const;
    // Negative: a vtable slot; positive: an entry position; 0: absent.
    int32_t FindMethodIndex(Name className, StringView methodName, bool keepVirtual) const;
    // The method a class or one of its bases declares itself (vtable slot or
    // entry position, as FindMethodIndex), 0 when none does. With
    // stopAtNative the climb ends with 0 at the first class that mirrors a
    // native class, so only methods written in scripts count.
    int32_t FindOwnMethod(Name className, StringView methodName, bool stopAtNative) const;
    uint64_t GetFunctionAddress(int32_t index) const;
    uint64_t* GetClassVTable(Name className) const;
    bool SetClassNativeInfo(Name className, void* value);
    String GetFunctionNameAt(const void* address) const;
    String GetFunctionNameContaining(const void* address) const;
    String GetDelegateFunctionName(ScriptDelegate delegate) const;

    // ---- Native registry: the first registration of a name wins ----
    NativeClassBinder RegisterClass(const char* name, int32_t size, int32_t alignment, NativeCreate create,
                                    NativeDestroy destroy);
    NativeClassBinder RegisterClass(const String& name, int32_t size, int32_t alignment, NativeCreate create,
                                    NativeDestroy destroy);
    NativeClassBinder RegisterStruct(const char* name, int32_t size, int32_t alignment);
    NativeClassBinder RegisterStruct(const String& name, int32_t size, int32_t alignment);
    bool RegisterNative(const char* name, NativeFunction thunk);
    bool RegisterNative(const String& name, NativeFunction thunk);

    // ---- Debugging ----
    Array<int32_t> FindLinePositions(const String& file, int32_t line) const;
    int32_t ToggleBreakpoint(const String& file, int32_t position, uint8_t flag);
    void ClearBreakpoints();
    String Disassemble(int32_t position) const;

    ScriptProgram* Program() const { return program; }
    ScriptCompiler* Compiler() const { return compiler; }
    VmJit* Jit() const { return jit; }
    int32_t Mode() const { return mode; }
    double PhaseSeconds(int32_t phase) const { return phaseSeconds[phase]; }

    // The module's events, bound to do-nothing until the owner binds them.
    ErrorEvent onError;
    WarningEvent onWarning;
    CompilingEvent onCompiling;
    ResolvedEvent onResolved;
    MessageEvent onMessage;
    VtableChangedEvent onVtableChanged;
    ObjectCreatedEvent onObjectCreated;
    CodeGenerator codeGenerator;

private:
    void SetupContext(ScriptContext* context);
    bool GenerateCode();
    void KeepTreeClone();
    void WriteVtableHeaders();

    ScriptProgram* program = nullptr;
    ScriptCompiler* compiler = nullptr;
    VmJit* jit = nullptr;
    int32_t mode;
    double phaseSeconds[Phase_Count] = {};
    RefPtr<ScriptContext> mainContext;
    AstNode* treeClone = nullptr;
    Mutex contextMutex;
    Array<RefPtr<ScriptContext>> contexts; // guarded by contextMutex
    BreakpointList* breakpoints = nullptr; // its own lock
    String prelude;
};

// The prelude text of a module: the eight switches, then the fixed body.
String BuildScriptPrelude(bool debug, bool jit);
