/*
 * Collects the parts of one script program while it is compiled, then finishes them for running.
 * Constants, natives and native classes share one scheme: a hash map leads from a key to an index
 * in an array, and a repeated key gets the index it already has. Globals are a growing zeroed byte
 * area, addressed by offset. FinishCode follows the last emitted code and appends the global
 * destructor function. Virtual table cells hold word positions until ResolveCodeAddresses turns
 * them into addresses, which RelocateCodePointers can then move to other code. SaveOpcodes must
 * precede the first breakpoint.
 */
#include "script/vm/ScriptProgram.h"

#include "script/vm/BuiltinRoutines.h"
#include "script/vm/Opcodes.h"

#include <cstring>

// Builtin kinds entered in the type list at construction, in this order.
static const int32_t kRegisteredBuiltinKinds[] = {
    Kind_Bool, Kind_Byte, Kind_SByte, Kind_Short, Kind_UShort, Kind_Char, Kind_Int, Kind_UInt,
    Kind_Long, Kind_ULong, Kind_Float, Kind_Double, Kind_Enum, Kind_Name, Kind_String, Kind_Null,
    Kind_FunctionPointer, Kind_Delegate, Kind_RawPointer, Kind_StrongPointer, Kind_WeakPointer,
};

ScriptProgram::ScriptProgram(bool isJitTarget) : jitTarget(isJitTarget)
{
    InitBuiltinTypes();
    // Builtins take native indices 0-131 in table order; no native exists
    // yet, so each gets its own number.
    RegisterBuiltins(*this);
    Emit(MakeWord(Op_halt, 0));
    MarkLabel(false);
    Emit(MakeWord(Op_ret, 0));
    MarkLabel(false);
    initName = Name::FromCStr("__init");
    copyName = Name::FromCStr("__copy");
}

ScriptProgram::~ScriptProgram()
{
    // Global strings live inside a plain byte array, which knows nothing of them, so they are
    // released by hand while the bytes still exist. The 64-bit sum keeps an offset near the int32
    // limit from wrapping past the check.
    for (int32_t offset : data.stringGlobals)
        if (offset >= 0 && int64_t(offset) + int64_t(sizeof(String)) <= data.globals.count)
            reinterpret_cast<String*>(&data.globals[offset])->Release();
    // The builtin types are elements of a member array and were not allocated singly, so just the
    // other entries are deleted.
    for (DataType* type : types)
        if (type < builtinTypes || type >= builtinTypes + Kind_Count)
            DataType::Delete(type);
}

void ScriptProgram::InitBuiltinTypes()
{
    // Every kind gets its layout here, but a kind missing from the registered list gets no entry
    // in the type list.
    for (int32_t kind = 0; kind < Kind_Count; kind++) {
        DataType& type = builtinTypes[kind];
        type.kind = kind;
        BuiltinKindLayout(kind, &type.size, &type.alignment);
    }
    // A string's elements are const chars.
    builtinTypes[Kind_String].element = TypeRef(&builtinTypes[Kind_Char], kTypeConst);
    // The list is still empty, so the table order sets the indices: Kind_Bool gets 0, Kind_Byte 1.
    for (int32_t kind : kRegisteredBuiltinKinds)
        AddType(&builtinTypes[kind]);
}

// ---- Constant pools ----

template<class K, class V>
static int32_t AddPooled(Array<V>& pool, HashMap<K, int32_t>& index, K key, const V& value)
{
    // A changed count is the sign that FindOrAdd made a new entry. In an empty pool, the first 7
    // raises the count from 0 to 1 and is stored at index 0; the second 7 leaves it at 1 and
    // returns 0 again.
    int32_t count = index.Count();
    int32_t at = index.FindOrAdd(key);
    if (index.Count() != count)
        index.ValueAt(at) = pool.Add(value);
    return index.ValueAt(at);
}

int32_t ScriptProgram::AddIntConstant(int32_t value) { return AddPooled(data.intPool, data.intIndex, value, value); }

int32_t ScriptProgram::AddFloatConstant(float value)
{
    if (value == 0.0f)
        value = 0.0f; // -0.0 shares the entry of +0.0
    // The key is the bit pattern, not the number, because a NaN never compares equal to itself and
    // would otherwise get a new entry at each use.
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return AddPooled(data.floatPool, data.floatIndex, bits, value);
}

int32_t ScriptProgram::AddDoubleConstant(double value)
{
    // -0.0 compares equal to 0.0, so this replaces it by +0.0 and both share one entry despite
    // their different bits.
    if (value == 0.0)
        value = 0.0;
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return AddPooled(data.doublePool, data.doubleIndex, bits, value);
}

// Long and wide constants have the same key type but separate pools, so an index from one means
// nothing in the other.
int32_t ScriptProgram::AddLongConstant(uint64_t value) { return AddPooled(data.longPool, data.longIndex, value, value); }
int32_t ScriptProgram::AddWideConstant(uint64_t value) { return AddPooled(data.widePool, data.wideIndex, value, value); }

int32_t ScriptProgram::AddStringConstant(const String& value)
{
    return AddPooled(data.strings, data.stringIndex, value, value);
}

// ---- Globals ----

static void UpdateAlignment(ProgramData& data, int32_t alignment)
{
    if (alignment > data.globalsAlignment)
        data.globalsAlignment = alignment;
}

static void GrowZeroed(Array<uint8_t>& bytes, int32_t size)
{
    // The area only grows; a smaller or equal size leaves it untouched, and just the added bytes
    // are cleared.
    int32_t old = bytes.count;
    if (size <= old)
        return;
    bytes.Resize(size);
    memset(&bytes[old], 0, size_t(size - old));
}

int32_t ScriptProgram::AllocGlobal(const TypeRef& type)
{
    int32_t size = type.Size();
    // A type without size reserves nothing, so the next global may start at the offset returned
    // here.
    if (size <= 0)
        return data.globals.count;
    int32_t alignment = type.Align() > 0 ? type.Align() : 1;
    // Rounds up to the alignment: with 5 bytes in use and an int of size and alignment 4, (5 + 3)
    // / 4 * 4 gives offset 8, and the area grows to 12. The alignment of at least 1 keeps the
    // division valid.
    int32_t offset = (data.globals.count + alignment - 1) / alignment * alignment;
    GrowZeroed(data.globals, offset + size);
    UpdateAlignment(data, alignment);
    return offset;
}

int32_t ScriptProgram::AllocNamedGlobal(const TypeRef& type, const String& name)
{
    int32_t offset = AllocGlobal(type);
    // A name used again is pointed at the new offset; the bytes of its earlier global stay
    // reserved.
    NamedGlobal& global = data.namedGlobals.ValueAt(data.namedGlobals.FindOrAdd(name));
    global.type = type;
    global.offset = offset;
    return offset;
}

void ScriptProgram::AlignGlobals(int32_t alignment)
{
    if (alignment <= 0)
        return;
    // With 12 bytes in use and alignment 8 the area grows to 16. An area already aligned keeps its
    // size, but the alignment is still recorded.
    GrowZeroed(data.globals, (data.globals.count + alignment - 1) / alignment * alignment);
    UpdateAlignment(data, alignment);
}

// ---- Natives ----

int32_t ScriptProgram::RegisterNative(const String& name, NativeFunction function)
{
    int32_t count = data.nativeIndex.Count();
    int32_t at = data.nativeIndex.FindOrAdd(name);
    // The first function registered under a name stays; a later one is ignored and its caller gets
    // the existing index.
    if (data.nativeIndex.Count() != count)
        data.nativeIndex.ValueAt(at) = data.natives.Add(function);
    return data.nativeIndex.ValueAt(at);
}

int32_t ScriptProgram::FindNative(const String& name) const
{
    const int32_t* index = data.nativeIndex.FindValue(name);
    return index ? *index : -1;
}

int32_t ScriptProgram::FindNativeCStr(const char* name) const
{
    // A null name is looked up as the empty name. The result is a position in the map, which the
    // next line turns into a native index.
    int32_t at = data.nativeIndex.FindView(StringView::StringViewChars(name ? name : "", -1));
    return at < 0 ? -1 : data.nativeIndex.ValueAt(at);
}

String ScriptProgram::NativeName(int32_t index) const
{
    // Natives are never removed, so entry i of the map holds index i.
    if (index < 0 || index >= data.nativeIndex.Count() || data.nativeIndex.ValueAt(index) != index)
        return String();
    return data.nativeIndex.KeyAt(index);
}

int32_t ScriptProgram::RegisterNativeClass(const String& name, NativeCreate create, NativeDestroy destroy, int32_t size,
                                           int32_t alignment, bool isStruct)
{
    int32_t count = data.nativeClassIndex.Count();
    int32_t at = data.nativeClassIndex.FindOrAdd(name);
    // Classes and structs share this map, so a name belongs to whichever was registered first,
    // with its original size, callbacks and kind.
    if (data.nativeClassIndex.Count() != count) {
        NativeClassRecord record;
        record.name = name;
        record.create = create;
        record.destroy = destroy;
        record.size = size;
        record.alignment = alignment;
        record.kind = isStruct ? 1 : 0;
        data.nativeClassIndex.ValueAt(at) = data.nativeClasses.Add(std::move(record));
    }
    return data.nativeClassIndex.ValueAt(at);
}

static int32_t FindNativeClassOfKind(const ProgramData& data, const String& name, int32_t kind)
{
    const int32_t* index = data.nativeClassIndex.FindValue(name);
    // A name found under the other kind counts as not found, so a struct is never returned as a
    // class.
    return index && data.nativeClasses[*index].kind == kind ? *index : -1;
}

int32_t ScriptProgram::FindNativeClass(const String& name) const { return FindNativeClassOfKind(data, name, 0); }
int32_t ScriptProgram::FindNativeStruct(const String& name) const { return FindNativeClassOfKind(data, name, 1); }

// ---- Functions, types, lines ----

void ScriptProgram::DefineFunction(const String& name, void* node, const String& signature)
{
    // At a greater depth the positions gathered so far are kept, as the enclosing function is
    // still being emitted.
    if (inlineDepth == 0)
        functionPositions.Resize(0);
    int32_t entry = code.count;
    int32_t at = functions.FindOrAdd(name);
    FunctionRecord& record = functions.ValueAt(at);
    record.node = node;
    record.signature = signature;
    record.entry = entry;
    // Defining a name again reuses its record, but the old entry position stays in this index and
    // still leads to the same name.
    entryIndex.ValueAt(entryIndex.FindOrAdd(entry)) = at;
    MarkLabel(false);
}

String ScriptProgram::FunctionNameAt(int32_t position) const
{
    // Only an exact entry position matches; a position further inside a function gives an empty
    // name.
    const int32_t* record = entryIndex.FindValue(position);
    if (!record || *record < 0 || *record >= functions.Count())
        return String();
    return functions.KeyAt(*record);
}

static bool DeduplicatedByName(const DataType* type)
{
    switch (type->kind) {
    case Kind_RawPointer:
    case Kind_WeakPointer:
    case Kind_StrongPointer:
    case Kind_FunctionPointer:
    case Kind_Delegate:
    case Kind_StaticArray:
    case Kind_DynamicArray:
    case Kind_ArrayRef:
        return true;
    default:
        // An integral type built on an enum is also matched by name. The null test has to come
        // before the base type's kind is read.
        return IsIntegralKind(type->kind) && type->base.type && type->base.type->kind == Kind_Enum &&
               type->base.type != DataType::Empty();
    }
}

// Takes ownership of a type that is not builtin. Callers must go on with the returned pointer,
// because a duplicate is deleted here and the earlier type of the same name is returned.
DataType* ScriptProgram::AddType(DataType* type)
{
    // Builtins skip the name check: kinds such as Kind_RawPointer would pass it, and a match would
    // delete an element of the member array.
    bool builtin = type >= builtinTypes && type < builtinTypes + Kind_Count;
    if (!builtin && DeduplicatedByName(type)) {
        String name = type->ToString();
        int32_t count = typeNames.Count();
        int32_t at = typeNames.FindOrAdd(name);
        if (typeNames.Count() == count) {
            DataType::Delete(type);
            return typeNames.ValueAt(at);
        }
        typeNames.ValueAt(at) = type;
    }
    type->typeIndex = types.Add(type);
    return type;
}

void ScriptProgram::BindClassName(Name name, DataType* type) { classes.ValueAt(classes.FindOrAdd(name)) = type; }

DataType* ScriptProgram::FindClassByName(Name name) const
{
    DataType* const* type = classes.FindValue(name);
    return type ? *type : nullptr;
}

void ScriptProgram::AddLineInfo(const SourcePosition& position) { AddLineRecord(code.count, position.line, position.file); }

void ScriptProgram::AddLineRecord(int32_t position, int32_t line, const String& file)
{
    if (lines.count > 0) {
        LineRecord& last = lines[lines.count - 1];
        if (last.position == position) {
            last.line = line;
            last.file = file;
            return;
        }
        if (last.line == line && last.file == file)
            return;
    }
    lines.Add(LineRecord{position, line, file});
}

// ---- Debugging ----

void ScriptProgram::SaveOpcodes()
{
    // Call this once the code is complete and before any breakpoint is set: a break byte already
    // in the code would be saved as the original opcode, and the marks are cleared.
    savedOpcodes.Resize(code.count);
    breakpointsSet.Resize(code.count);
    for (int32_t i = 0; i < code.count; i++) {
        savedOpcodes[i] = uint8_t(WordOpcode(code[i]));
        breakpointsSet[i] = 0;
    }
}

bool ScriptProgram::IsBreakpointSet(int32_t position) const
{
    if (position < 0 || position >= breakpointsSet.count)
        return false;
    return __atomic_load_n(&breakpointsSet.data[position], __ATOMIC_SEQ_CST) != 0;
}

bool ScriptProgram::SetBreakpoint(int32_t position, bool on)
{
    // Without saved opcodes a breakpoint could not be taken out again, so setting one is refused.
    if (savedOpcodes.count == 0 || position < 0 || position >= code.count || position >= savedOpcodes.count)
        return false;
    // The set mark changes before the code word: a run stepping over this
    // breakpoint puts the break byte back and then reads the mark (VmState).
    if (position < breakpointsSet.count)
        __atomic_store_n(&breakpointsSet[position], uint8_t(on ? 1 : 0), __ATOMIC_SEQ_CST);
    uint8_t opcode = on ? uint8_t(Op_break) : savedOpcodes[position];
    // Interpreters on other threads read the word while it changes: only its
    // low (opcode) byte is written, in one atomic store.
    __atomic_store_n(reinterpret_cast<uint8_t*>(&code[position]), opcode, __ATOMIC_SEQ_CST);
    return true;
}

bool ScriptProgram::IsCodeAddress(const void* pointer) const
{
    const uint32_t* word = static_cast<const uint32_t*>(pointer);
    return code.count > 0 && word >= code.data && word < code.data + code.count;
}

bool ScriptProgram::IsInlineData(int32_t position) const
{
    // Finds the first range that ends after the position, then checks that it has begun. With
    // ranges 4 to 8 and 10 to 14, ends excluded, position 8 skips the first and lies before the
    // second, so it is code; 12 is data.
    int32_t low = 0;
    int32_t high = inlineData.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (inlineData[mid].end <= position)
            low = mid + 1;
        else
            high = mid;
    }
    return low < inlineData.count && inlineData[low].first <= position;
}

// Ranges must be added in rising order and must not overlap, since the search above depends on it
// and nothing sorts them.
void ScriptProgram::AddInlineData(int32_t first, int32_t end) { inlineData.Add(InlineDataRange{first, end}); }

bool ScriptProgram::IsLabelPosition(int32_t position) const
{
    // Finds the first label not below the position, which requires labels in rising order;
    // repeated labels do no harm.
    int32_t low = 0;
    int32_t high = labelPositions.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (labelPositions[mid] < position)
            low = mid + 1;
        else
            high = mid;
    }
    return low < labelPositions.count && labelPositions[low] == position;
}

// ---- Finishing ----

void ScriptProgram::PushDestructorWord(uint32_t word) { destructorList.PushFront(word); }

void ScriptProgram::PushDestructorCall(int32_t target)
{
    // The count before the call word goes in: with N words at the end, the
    // call then sits N - C - 1 words after the function's entry.
    destructorCalls.Add(DestructorCall{target, destructorList.Count()});
    // The zero operand is a placeholder until FinishCode knows where the call word lands.
    destructorList.PushFront(MakeWord(Op_call, 0));
}

void ScriptProgram::FinishCode()
{
    functionPositions.Resize(0);
    // Stays -1 when there is nothing to destroy, in which case no destructor function is made.
    globalDtorEntry = -1;
    if (destructorList.Count() > 0) {
        MarkLabel(false);
        DefineFunction(String::StringFromCStr("$$global_dtor"), nullptr, String());
        int32_t entry = code.count;
        globalDtorEntry = entry;
        int32_t n = destructorList.Count();
        // Appended directly: combining could move the call words away from
        // the positions computed below.
        for (int32_t i = 0; i < n; i++)
            code.Add(destructorList[i]);
        for (const DestructorCall& call : destructorCalls) {
            // Suppose one word was pushed, then a call, then another word: N is 3 and the call's
            // count 1. With entry 100 the call sits at 100 + 3 - 1 - 1 = 101. Its operand counts
            // from the word after it, so target 20 gives 20 - 102 = -82.
            int32_t at = entry + n - call.queueCount - 1;
            if (at >= entry && at < entry + n)
                code[at] = MakeWord(Op_call, call.target - (entry + n - call.queueCount));
        }
        EmitOp(Op_ret, 0);
    }
    // The end of the code is the highest position, so adding it last keeps the label list sorted
    // for IsLabelPosition.
    labelPositions.Add(code.count);
    codeEnds.Add(code.count);
}

// Calls visit(cell value) for every 8-byte code-pointer cell that lies in
// the globals area and stores what it returns.
template<class Visit>
static void RewriteCodePointerCells(const Array<VirtualTableRange>& ranges, Array<uint8_t>& globals, Visit visit)
{
    for (const VirtualTableRange& range : ranges)
        for (int32_t slot = 0; slot < range.slots; slot++) {
            int64_t at = int64_t(range.offset) + int64_t(slot) * 8;
            // A slot outside the globals ends its own range only; the following ranges are still
            // processed.
            if (at < 0 || at + 8 > globals.count)
                break;
            uint64_t value;
            // The globals are raw bytes, so the cell is copied rather than read through a 64-bit
            // pointer, which would assume alignment.
            memcpy(&value, &globals[int32_t(at)], 8);
            value = visit(value);
            memcpy(&globals[int32_t(at)], &value, 8);
        }
}

void ScriptProgram::ResolveCodeAddresses()
{
    // A code word has 4 bytes, so position 5 becomes base + 20. This may run only once, as a
    // second pass would take addresses for positions, and the code array must not move afterwards.
    uintptr_t base = reinterpret_cast<uintptr_t>(code.data);
    RewriteCodePointerCells(virtualTables, data.globals,
                            [base](uint64_t position) { return base + position * 4; });
}

void ScriptProgram::RelocateCodePointers(const Array<int32_t>& codeOffsets, const uint8_t* codeStart)
{
    uint64_t base = reinterpret_cast<uintptr_t>(code.data);
    uint64_t end = base + uint64_t(code.count) * 4;
    RewriteCodePointerCells(virtualTables, data.globals, [&](uint64_t address) {
        // Expects addresses made by ResolveCodeAddresses. A cell holding base + 20 is word 5; if
        // codeOffsets[5] is 64 it becomes codeStart + 64. Values outside the code, off a word
        // boundary or without a new offset stay as they are.
        if (address < base || address >= end || (address - base) % 4 != 0)
            return address;
        uint64_t word = (address - base) / 4;
        if (word >= uint64_t(codeOffsets.count) || codeOffsets[int32_t(word)] < 0)
            return address;
        return uint64_t(reinterpret_cast<uintptr_t>(codeStart + codeOffsets[int32_t(word)]));
    });
}

bool ScriptProgram::CheckVirtualTables() const
{
    // Must run while the cells still hold positions. Unlike the rewriting passes, which skip a
    // slot outside the globals, this fails on it, and also on a negative position.
    for (const VirtualTableRange& range : virtualTables)
        for (int32_t slot = 0; slot < range.slots; slot++) {
            int64_t at = int64_t(range.offset) + int64_t(slot) * 8;
            if (at < 0 || at + 8 > data.globals.count)
                return false;
            int64_t position;
            memcpy(&position, &data.globals[int32_t(at)], 8);
            if (position < 0)
                return false;
        }
    return true;
}
