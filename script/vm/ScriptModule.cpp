// The module's construction and lifetime, sources and compilation, contexts,
// queries, registration and the debugger forwarders.
#include "script/vm/ScriptModule.h"

#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "script/compiler/AstNode.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/BuiltinRoutines.h"
#include "script/vm/CoreNatives.h"
#include "script/vm/Disassembler.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/VmJit.h"

#include <cstring>

// Takes a script program from source text to callable code, then answers lookups on the result.
// The constructor wires compiler, program and contexts back to the module and parses the prelude
// as the first source; later sources join the same tree. Compile resolves that tree, has code
// generated into the program, fills in the vtable headers and runs the JIT if there is one.
// Lookups and debugger calls then read the program, where a negative method index means a vtable
// slot and a positive one a code position. The JIT factory and the object-created hook are
// process-wide.
static ScriptModule::JitFactory g_jitFactory = nullptr;

// The factory is read only while a module is constructed, so it must be installed earlier: a
// mode-0 module built without one keeps a null jit and its Compile returns false.
void ScriptModule::SetJitFactory(JitFactory factory) { g_jitFactory = factory; }

const char* ScriptModule::PhaseName(int32_t phase)
{
    // Indexed by Phase, so the names must stay in the order of that enum.
    static const char* const kNames[Phase_Count] = {"IO (memory)", "parse", "resolve", "codegen", "JIT", "cleanup"};
    return phase >= 0 && phase < Phase_Count ? kNames[phase] : "";
}

// ---- Event forwarders ----

static void ForwardError(ScriptModule* module, const String& message, const SourcePosition& position)
{
    module->onError(message, position);
}

static void ForwardWarning(ScriptModule* module, const String& message, const SourcePosition& position, int32_t level)
{
    module->onWarning(message, position, level);
}

static void ForwardCompiling(ScriptModule* module, const String& source) { module->onCompiling(source); }
static void ForwardResolved(ScriptModule* module, int32_t passes) { module->onResolved(passes); }
static void ForwardMessage(ScriptModule* module, const String& text) { module->onMessage(text); }

static void ForwardObjectCreated(void* module, void* object, const DataType* type)
{
    // The cast is unchecked: whoever fires the hook must pass the ScriptModule itself as the first
    // argument.
    static_cast<ScriptModule*>(module)->onObjectCreated(object, type);
}

static void DetachFromModule(ScriptModule* module, ScriptContext* context);

// The destroy hook in every script vtable header: runs the object's virtual
// destructor (slot 0) on the main context of the module named in the header.
static void DestroyScriptObject(void* object)
{
    // scriptTable points at slot 0 of the vtable, so the header words sit at negative indices. An
    // object without a script table has no script destructor to run.
    const uint64_t* table = object ? ObjectHeader(object)->scriptTable : nullptr;
    if (!table)
        return;
    // This is the word WriteVtableHeaders stores 24 bytes before slot 0, three words of 8 bytes.
    ScriptModule* module = reinterpret_cast<ScriptModule*>(uintptr_t(table[-3]));
    // The module's destructor clears its main context first, so objects destroyed after that point
    // skip their script destructor.
    ScriptContext* context = module ? module->GetMainContext() : nullptr;
    if (!context)
        return;
    MutexLock lock(context->GetMutex());
    VmStack& stack = context->Stack();
    // The object is the destructor's only argument; the Pop below takes it off again, so that
    // repeated destructions do not creep up the main context's stack.
    stack.PushPointer(object);
    context->CallAddress(reinterpret_cast<const void*>(uintptr_t(table[0])));
    stack.Pop(1);
}

// ---- Construction and lifetime ----

ScriptModule::ScriptModule(int32_t vmMode) : mode(vmMode)
{
    contextMutex.Init(true);
    breakpoints = new BreakpointList();
    // A non-null jit exists only in mode 0. Later code tests jit rather than the mode to decide
    // whether a function address is machine code or a place in the program's code array.
    if (mode == 0 && g_jitFactory)
        jit = g_jitFactory();

    compiler = new ScriptCompiler();
    compiler->SetLexerOption(false);
    compiler->errorDelegate.Bind(this, &ForwardError);
    compiler->warningDelegate.Bind(this, &ForwardWarning);
    compiler->compilingDelegate.Bind(this, &ForwardCompiling);
    compiler->resolvedDelegate.Bind(this, &ForwardResolved);

    program = new ScriptProgram(mode == 0);
    // True for modes 0 and 1, false for 2 and 3. It has to be set before the prelude is built,
    // which reads it.
    program->release = mode < 2;
    program->errorDelegate.Bind(this, &ForwardError);
    program->warningDelegate.Bind(this, &ForwardWarning);
    program->owner = this;
    program->jit = jit;
    g_vmHostHooks.objectCreated = &ForwardObjectCreated;

    RegisterCoreNatives(*program);

    prelude = BuildScriptPrelude(!program->release, mode == 0);
    // The prelude goes through the same path as user sources, so its reading and parsing time is
    // already in phaseSeconds when the owner adds the first file.
    MemoryStream text(prelude.CStr(), prelude.Length());
    AddSource(text, String::StringFromCStr("*internal"));

    // Comes last because SetupContext hands the context the program, mode and jit. The main
    // context is held twice, here and in the context list.
    mainContext = CreateContext(kMainContextSlots);
}

ScriptModule::~ScriptModule()
{
    mainContext = nullptr;
    prelude = String();
    delete breakpoints;
    breakpoints = nullptr;
    // The references move to a local list under the lock, so emptying the member list destroys no
    // context while the mutex is held.
    Array<RefPtr<ScriptContext>> listed;
    {
        MutexLock lock(&contextMutex);
        listed = contexts;
        contexts.Resize(0);
    }
    // A context someone still holds must not report to, or leave, a module
    // that is gone.
    for (RefPtr<ScriptContext>& context : listed) {
        context->detach.Reset();
        context->messageSink.Reset();
        context->module = nullptr;
    }
    // Contexts nobody else holds die here, while the program and jit they were bound to still
    // exist. Their detach delegate is already reset, so they do not call back into the list.
    listed.Resize(0);
    contextMutex.Destroy();
    delete treeClone;
    delete jit;
    delete compiler;
    delete program;
}

// ---- Sources and compilation ----

bool ScriptModule::AddSource(Stream& source, const String& name)
{
    // A Compile that succeeds without kKeepCompiler frees the compiler, and from then on no source
    // can be added.
    if (!compiler)
        return false;
    HiResTimer timer;
    timer.Start();
    double ioBefore = phaseSeconds[Phase_Io];
    bool added = compiler->AppendToRoot(compiler->AddSource(source, name, &phaseSeconds[Phase_Io]));
    // The timer covers reading and parsing together, while the compiler adds the reading share to
    // Phase_Io itself. With 0.5 s elapsed and Phase_Io grown from 0.1 to 0.3, parsing gains 0.5 -
    // 0.2 = 0.3 s. The clamp below keeps the total from going negative when the two measurements
    // disagree.
    double parse = phaseSeconds[Phase_Parse] + double(timer.Peek()) / 1e6 - (phaseSeconds[Phase_Io] - ioBefore);
    phaseSeconds[Phase_Parse] = parse < 0 ? 0 : parse;
    return added;
}

bool ScriptModule::AddSourceFile(const String& path)
{
    RefPtr<VfsFile> file(new VfsFile());
    file->Open(path, kFileRead, 0);
    // The path doubles as the source name the compiler receives.
    bool added = AddSource(*file, path);
    file->Close();
    return added;
}

bool ScriptModule::Compile(uint32_t flags)
{
    // Mode 0 without a translator is refused before any resolving is done.
    if (!compiler || (mode == 0 && !jit))
        return false;
    HiResTimer timer;
    timer.Start();
    // A clone from an earlier Compile goes first, so a failed resolve cannot leave GetAst
    // returning an outdated tree.
    delete treeClone;
    treeClone = nullptr;
    if (!compiler->Resolve(false))
        return false;
    // The clone is taken after resolving, when the target links are set, and before code
    // generation and FreeCompiler. Flags of 4 thus end with no compiler but a tree for GetAst;
    // flags of 3 only resolve and leave the compiler's own tree in place.
    if (flags & kKeepSyntaxTree)
        KeepTreeClone();
    phaseSeconds[Phase_Resolve] += double(timer.Lap()) / 1e6;
    if (!(flags & kResolveOnly) && !GenerateCode())
        return false;
    if (flags & kKeepCompiler)
        return true;
    // Restarts the lap so that the time GenerateCode has already booked to its own phases is not
    // counted again as cleanup.
    timer.Lap();
    FreeCompiler();
    phaseSeconds[Phase_Cleanup] += double(timer.Lap()) / 1e6;
    return true;
}

bool ScriptModule::GenerateCode()
{
    HiResTimer timer;
    timer.Start();
    bool generated = codeGenerator.IsBound() ? codeGenerator(*program) : compiler->GenerateCode(*program);
    if (!generated)
        return false;
    // Must follow generation, which settles the vtable offsets and the globals the headers are
    // written into.
    WriteVtableHeaders();
    phaseSeconds[Phase_Codegen] += double(timer.Lap()) / 1e6;
    if (jit) {
        if (!jit->Compile(program))
            return false;
        phaseSeconds[Phase_Jit] += double(timer.Lap()) / 1e6;
    }
    if (mode >= 2)
        program->SaveOpcodes();
    return true;
}

// Clones the compiler's tree and points the clone's target links at the
// clones of their targets (null where the target lies outside the tree).
void ScriptModule::KeepTreeClone()
{
    AstNode* root = compiler->root;
    if (!root)
        return;
    treeClone = root->Clone();
    // Maps each original node to its clone. The map is completed before any link is changed,
    // because a target may come later in the tree than the node that refers to it.
    HashMap<const AstNode*, AstNode*> clones;
    AstIterator original(root);
    AstIterator copy(treeClone);
    for (;;) {
        // Both iterators advance in step, so the pairing relies on the clone having the same shape
        // and order as the original.
        AstNode* from = original.Next();
        AstNode* to = copy.Next();
        if (!from || !to)
            break;
        clones.ValueAt(clones.FindOrAdd(from)) = to;
    }
    AstIterator relink(treeClone);
    while (AstNode* node = relink.Next()) {
        if (!node->target)
            continue;
        AstNode* const* clone = clones.FindValue(node->target);
        // Until now the clone's link still named an original node. Null is used for unmapped
        // targets so that the clone holds no pointer into a tree that FreeCompiler may delete.
        node->target = clone ? *clone : nullptr;
    }
}

// Words -3 and -2 before every class's vtable: this module and its destroy
// hook (word -4 stays for the owner's native class information).
void ScriptModule::WriteVtableHeaders()
{
    for (int32_t i = 0; i < program->classes.Count(); i++) {
        DataType* type = program->classes.ValueAt(i);
        int32_t offset = type ? type->virtualTableOffset : -1;
        // The header takes four words of 8 bytes, so a table closer than 32 bytes to the start of
        // the globals has no room for one. The -1 of a missing type fails the same test.
        if (offset < 32 || offset > program->data.globals.count)
            continue;
        uint64_t words[2] = {uint64_t(uintptr_t(this)), uint64_t(uintptr_t(&DestroyScriptObject))};
        // With a table at offset 64 the module lands at byte 40 and the hook at 48, which are
        // table[-3] and table[-2] as seen from slot 0.
        memcpy(program->data.globals.data + offset - 24, words, sizeof(words));
    }
}

void ScriptModule::FreeCompiler()
{
    delete compiler;
    compiler = nullptr;
}

void ScriptModule::SetInlining(bool enable)
{
    if (program)
        program->inlining = enable;
}

bool ScriptModule::SetRuntimeChecks(bool enable)
{
    if (mode == 2 || mode == 3 || !program)
        return false;
    // The prelude text was built from the earlier value in the constructor and does not change
    // with this call.
    program->release = !enable;
    return true;
}

// ---- Contexts ----

void ScriptModule::SetupContext(ScriptContext* context)
{
    context->module = this;
    // The context gets the module's own program and jit, which is why the destructor releases
    // contexts before deleting either.
    context->Bind(program, mode, jit);
    context->messageSink.Bind(this, &ForwardMessage);
    context->detach.Bind(this, &DetachFromModule);
}

static void DetachFromModule(ScriptModule* module, ScriptContext* context) { module->DetachContext(context); }

void ScriptModule::DetachContext(ScriptContext* context)
{
    MutexLock lock(&contextMutex);
    for (int32_t i = 0; i < contexts.count; i++)
        if (contexts[i].Get() == context) {
            // The list owns a reference, so this may release the last one; a caller without its
            // own must not use the context afterwards. The loop has to stop here because the
            // removal shifts the entries.
            contexts.RemoveAt(i);
            return;
        }
}

RefPtr<ScriptContext> ScriptModule::CreateContext(int32_t stackSlots)
{
    RefPtr<ScriptContext> context(new ScriptContext(stackSlots));
    SetupContext(context.Get());
    // The lock starts only now: the context is fully set up before other threads can find it in
    // the list.
    MutexLock lock(&contextMutex);
    contexts.Add(context);
    return context;
}

Array<RefPtr<ScriptContext>> ScriptModule::GetContexts()
{
    MutexLock lock(&contextMutex);
    // The copy holds its own references, so the caller can walk it without the lock while contexts
    // are added or detached.
    return contexts;
}

// ---- Queries ----

int32_t ScriptModule::GetCodeSize() const { return program ? program->code.count : 0; }

bool ScriptModule::GetJitCode(void** code, int32_t* size) { return jit ? jit->GetMachineCode(code, size) : false; }

const Array<DataType*>* ScriptModule::GetTypes() const { return program ? &program->types : nullptr; }

AstNode* ScriptModule::GetAst() const
{
    // The clone wins over the compiler's tree. Once the compiler is freed, a tree is available
    // only if kKeepSyntaxTree was given.
    if (treeClone)
        return treeClone;
    return compiler ? compiler->root : nullptr;
}

int32_t ScriptModule::FindFunctionIndex(StringView name) const
{
    if (!program)
        return 0;
    int32_t at = program->functions.FindView(name);
    return at < 0 ? 0 : program->functions.ValueAt(at).entry;
}

void* ScriptModule::FindGlobalAddress(const String& name) const
{
    const NamedGlobal* global = program ? program->data.namedGlobals.FindValue(name) : nullptr;
    if (!global || global->offset < 0 || global->offset > program->data.globals.count)
        return nullptr;
    return program->data.globals.data + global->offset;
}

int32_t ScriptModule::FindMethodIndex(Name className, StringView methodName, bool keepVirtual) const
{
    const DataType* type = program ? program->FindClassByName(className) : nullptr;
    if (!type)
        return 0;
    String method = String::StringFromChars(methodName.chars, methodName.length);
    int32_t index = type->FindMethod(method, false);
    // A negative index is a vtable slot. If FindMethod gives -2, keepVirtual returns -2 as it
    // stands; otherwise the lookup goes on to the function recorded as "Class::method" and returns
    // its entry position, or 0 when there is no such record.
    if (keepVirtual || index >= 0)
        return index;
    String qualified = String::Printf("%s::%s", type->name.CStr(), method.CStr());
    const FunctionRecord* record = program->FindFunction(qualified);
    return record ? record->entry : 0;
}

int32_t ScriptModule::FindOwnMethod(Name className, StringView methodName, bool stopAtNative) const
{
    const DataType* type = program ? program->FindClassByName(className) : nullptr;
    String method = String::StringFromChars(methodName.chars, methodName.length);
    // The climb goes from the class towards its bases, so the nearest declaration wins. It ends at
    // a null base or at the shared Empty type.
    for (const DataType* at = type; at && at != DataType::Empty(); at = at->base.type) {
        // Tested before the class's methods are searched, so a native class contributes none, even
        // when it is the class asked for.
        if (stopAtNative && (at->declarationFlags & kDeclNative))
            return 0;
        for (const TypeMethod& entry : at->methods)
            if (entry.name == method)
                return entry.index;
    }
    return 0;
}

uint64_t ScriptModule::GetFunctionAddress(int32_t index) const
{
    if (!program)
        return 0;
    // Slots are encoded as slot * 4 + 1: index -3 gives 13. The set low bit tells them from code
    // addresses, and GetDelegateFunctionName undoes this with 13 / 4 = 3. Widening to 64 bits
    // first keeps the negation from overflowing at INT32_MIN.
    if (index < 0)
        return uint64_t(-int64_t(index)) * 4 + 1;
    if (jit)
        return uint64_t(uintptr_t(jit->CodeAddress(index)));
    // Code positions count 4-byte units, so position 10 lies 40 bytes into the code.
    return uint64_t(uintptr_t(program->code.data + index));
}

uint64_t* ScriptModule::GetClassVTable(Name className) const
{
    const DataType* type = program ? program->FindClassByName(className) : nullptr;
    if (!type || type->virtualTableOffset < 0 || type->virtualTableOffset > program->data.globals.count)
        return nullptr;
    // Points at slot 0; the header words lie before it at negative indices.
    return reinterpret_cast<uint64_t*>(program->data.globals.data + type->virtualTableOffset);
}

bool ScriptModule::SetClassNativeInfo(Name className, void* value)
{
    const DataType* type = program ? program->FindClassByName(className) : nullptr;
    if (!type || type->virtualTableOffset < 32 || type->virtualTableOffset > program->data.globals.count)
        return false;
    uint64_t word = uint64_t(uintptr_t(value));
    // For a table at offset 64 this fills bytes 32 to 39, just below the module word at 40, so it
    // and WriteVtableHeaders do not overwrite each other.
    memcpy(program->data.globals.data + type->virtualTableOffset - 32, &word, 8);
    return true;
}

// A code address as a code position: through the JIT for machine code.
static int64_t CodePositionOf(const ScriptProgram* program, VmJit* jit, const void* address)
{
    if (jit)
        return jit->FunctionPositionOf(address);
    // The subtraction is signed, so an address a whole unit or more below the code gives a
    // negative position, which the callers turn into an empty name.
    return (int64_t(uintptr_t(address)) - int64_t(uintptr_t(program->code.data))) / 4;
}

String ScriptModule::GetFunctionNameAt(const void* address) const
{
    if (!program || !address)
        return String();
    int64_t position = CodePositionOf(program, jit, address);
    // Checked in 64 bits, since an unrelated address can lie too far away for the int32_t
    // conversion below.
    if (position < 0 || position > INT32_MAX)
        return String();
    return program->FunctionNameAt(int32_t(position));
}

String ScriptModule::GetFunctionNameContaining(const void* address) const
{
    // The backward walk steps through positions in the program's code, so it is not offered for
    // machine code.
    if (!program || !address || jit)
        return String();
    int64_t position = CodePositionOf(program, jit, address);
    // An address past the end is treated as the last position and so gets the last name found in
    // the code. With no code at all this becomes -1 and the loop does not run.
    if (position >= program->code.count)
        position = int64_t(program->code.count) - 1;
    // Steps back to the nearest position that has a name: if only 0 and 40 have names, an address
    // at position 57 yields the name at 40.
    for (; position >= 0; position--) {
        String name = program->FunctionNameAt(int32_t(position));
        if (!name.IsEmpty())
            return name;
    }
    return String();
}

String ScriptModule::GetDelegateFunctionName(ScriptDelegate delegate) const
{
    if (!delegate.object || !program || (delegate.function & 2))
        return String();
    const DataType* type = ObjectClass(delegate.object);
    if (!type)
        return String();
    if (jit && !(delegate.function & 1)) {
        int32_t position = jit->FunctionPositionOf(reinterpret_cast<const void*>(uintptr_t(delegate.function)));
        if (position < 0 || position >= program->code.count)
            return String();
        // Rewrites the machine address as the matching address in the code array, so the key below
        // is computed the same way with and without the JIT. The delegate is a by-value copy, so
        // the caller's stays as it was.
        delegate.function = (delegate.function & 2) | uint64_t(uintptr_t(program->code.data + position));
    }
    int64_t key;
    // Slots become negative keys and code addresses positive ones, the same signs as method
    // indices: 13 gives -3, and an address 48 bytes into the code gives 12. Zero stands for no
    // method, as in the lookups above.
    if (delegate.function & 1)
        key = -int64_t(delegate.function / 4);
    else
        key = (int64_t(delegate.function & ~uint64_t(3)) - int64_t(uintptr_t(program->code.data))) / 4;
    if (key == 0)
        return String();
    // The key is already a method index: a code position here may be odd.
    return type->MethodNameByKey(key);
}

// ---- Native registry ----

NativeClassBinder& NativeClassBinder::AddProperty(const char* memberName, int32_t offset)
{
    // Every failed check returns the binder unchanged, so a chain of AddProperty calls runs on
    // without effect instead of breaking off.
    if (!active || !module || !module->Program())
        return *this;
    // The record is looked up by index on each call rather than kept as a pointer, so a binder
    // stays usable when later registrations make the array grow.
    Array<NativeClassRecord>& records = module->Program()->data.nativeClasses;
    if (classIndex < 0 || classIndex >= records.count)
        return *this;
    HashMap<String, int32_t>& members = records[classIndex].members;
    members.ValueAt(members.FindOrAdd(String::StringFromCStr(memberName))) = offset;
    return *this;
}

NativeClassBinder ScriptModule::RegisterClass(const String& name, int32_t size, int32_t alignment, NativeCreate create,
                                              NativeDestroy destroy)
{
    int32_t index = program->RegisterNativeClass(name, create, destroy, size, alignment, false);
    return NativeClassBinder{this, 0, index, true};
}

NativeClassBinder ScriptModule::RegisterClass(const char* name, int32_t size, int32_t alignment, NativeCreate create,
                                              NativeDestroy destroy)
{
    return RegisterClass(String::StringFromCStr(name), size, alignment, create, destroy);
}

NativeClassBinder ScriptModule::RegisterStruct(const String& name, int32_t size, int32_t alignment)
{
    // The final true marks a struct, where RegisterClass passes false. A struct has no create or
    // destroy routine.
    int32_t index = program->RegisterNativeClass(name, nullptr, nullptr, size, alignment, true);
    return NativeClassBinder{this, 0, index, true};
}

NativeClassBinder ScriptModule::RegisterStruct(const char* name, int32_t size, int32_t alignment)
{
    return RegisterStruct(String::StringFromCStr(name), size, alignment);
}

bool ScriptModule::RegisterNative(const String& name, NativeFunction thunk)
{
    program->RegisterNative(name, thunk);
    return true;
}

bool ScriptModule::RegisterNative(const char* name, NativeFunction thunk)
{
    return RegisterNative(String::StringFromCStr(name), thunk);
}

// ---- Debugging ----

Array<int32_t> ScriptModule::FindLinePositions(const String& file, int32_t line) const
{
    if (!program)
        return Array<int32_t>();
    return BreakpointList::FindLinePositions(program, mode, file, line);
}

int32_t ScriptModule::ToggleBreakpoint(const String& file, int32_t position, uint8_t flag)
{
    if (!program || !breakpoints)
        return -1;
    // Takes a code position, not a line number; FindLinePositions supplies the positions for a
    // file and line.
    return breakpoints->ToggleBreakpoint(program, mode, file, position, flag);
}

void ScriptModule::ClearBreakpoints()
{
    if (program && breakpoints)
        breakpoints->ClearBreakpoints(program);
}

String ScriptModule::Disassemble(int32_t position) const
{
    return program ? DisassembleLine(*program, position) : String();
}
