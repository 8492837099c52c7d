/*
 * Turns reflected values, properties and whole object trees into a tagged binary stream and back,
 * guided by type descriptions. A value is a kind byte, usually a type name, and a payload; an
 * instance is an optional index, a class name, a child count, named properties closed by a null
 * name, and then its children. Both directions run through the stream's SerializeContext, whose
 * name, string and object tables fill up in stream order, so a reader has to pass over unwanted
 * values with the skip functions and cannot jump ahead. Pointers are not resolved while loading:
 * each non-null one becomes a fix-up path from the object being loaded, which ResolveFixupSlot
 * walks later.
 */
#include "Core/Reflect/Serialize.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/Package.h"

#include <cstring>

// Strings up to this length are read through a stack buffer; longer ones
// grow a heap buffer chunk by chunk as their bytes arrive.
static constexpr int32_t kStackStringBytes = 4095;
// Caps a single stream request, so a 64-bit size is handed to the stream in int32_t pieces, and is
// also the step by which long strings and byte arrays grow.
static constexpr int32_t kReadChunk = 65536;
// Arrays whose elements take no bytes on the stream cannot be longer than
// this: nothing else bounds their count.
static constexpr uint32_t kMaxEmptyElements = 65536;

// ---------------------------------------------------------------------------
// Raw bytes

// Reads exactly size bytes, across short reads.
static bool ReadBytes(Stream* stream, void* buffer, int64_t size)
{
    // The cursor advances by what actually arrived, not by what was asked for.
    char* at = static_cast<char*>(buffer);
    while (size > 0) {
        int32_t want = size > kReadChunk ? kReadChunk : int32_t(size);
        int32_t got = 0;
        // A read that succeeds but delivers nothing counts as failure; otherwise the end of the
        // stream would keep this loop running forever.
        if (!stream->Read(at, want, got) || got <= 0)
            return false;
        at += got;
        size -= got;
    }
    return true;
}

// The mirror of ReadBytes: repeats short writes until all bytes are out, and treats a write of
// zero bytes as failure. A size of zero succeeds without touching the stream.
static bool WriteBytes(Stream* stream, const void* buffer, int64_t size)
{
    const char* at = static_cast<const char*>(buffer);
    while (size > 0) {
        int32_t want = size > kReadChunk ? kReadChunk : int32_t(size);
        int32_t written = 0;
        if (!stream->Write(at, want, written) || written <= 0)
            return false;
        at += written;
        size -= written;
    }
    return true;
}

// Reads and discards through a small stack buffer, so it needs no seeking from the stream and
// fails if the stream ends before size bytes have passed.
static bool SkipBytes(Stream* stream, int64_t size)
{
    char buffer[4096];
    while (size > 0) {
        int64_t want = size > int64_t(sizeof buffer) ? int64_t(sizeof buffer) : size;
        if (!ReadBytes(stream, buffer, want))
            return false;
        size -= want;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Encodings

bool ReadVarUInt(Stream* stream, uint32_t& value)
{
    // Seven bits per byte, highest group first; a set top bit means more bytes follow. The bytes
    // 0x82 0x2C give 2, then (2 << 7) | 0x2C = 256 + 44 = 300.
    uint32_t result = 0;
    while (true) {
        uint8_t byte;
        if (!ReadBytes(stream, &byte, 1))
            return false;
        result = (result << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    // The caller's value changes only once the whole number has been read.
    value = result;
    return true;
}

bool WriteVarUInt(Stream* stream, uint32_t value)
{
    // 32 bits in groups of seven need at most five bytes.
    uint8_t bytes[5];
    int32_t count = 0;
    int32_t shift = 28;
    // Drops leading zero groups but stops at shift 0, so the value 0 still takes one byte. For 300
    // the shift falls from 28 to 7, where 300 >> 7 is 2.
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    // The last group, at shift 0, goes out without the continuation bit, which is what ends the
    // loop in ReadVarUInt.
    for (; shift >= 0; shift -= 7)
        bytes[count++] = uint8_t(((value >> shift) & 0x7F) | (shift > 0 ? 0x80 : 0));
    return WriteBytes(stream, bytes, count);
}

bool ReadBool(Stream* stream, bool& value)
{
    uint8_t byte;
    if (!ReadBytes(stream, &byte, 1))
        return false;
    // Any non-zero byte reads as true, so the result does not depend on the exact byte stored.
    value = byte != 0;
    return true;
}

bool WriteByte(Stream* stream, uint8_t value)
{
    return WriteBytes(stream, &value, 1);
}

static Name NameFromBytes(const char* text, int32_t length)
{
    return NameTable::Global()->FindOrAdd(StringView::StringViewChars(text, length));
}

bool WriteName(Stream* stream, Name name)
{
    // Names need the per-stream table; a stream without a context cannot carry them.
    SerializeContext* context = stream->serializeContext;
    if (!context)
        return false;
    // A name already sent on this stream travels as its table index alone.
    if (const int32_t* found = context->nameIndices.FindValue(name))
        return WriteVarUInt(stream, uint32_t(*found));
    // The null name travels as index 0 once other names came before it; the
    // very first one is entered like any name, with empty text.
    if (name.IsNull() && context->names.Count() > 1)
        return WriteVarUInt(stream, 0);
    String text = name.ToString();
    // Checked before the tables are touched, so a name that is refused leaves no entry behind.
    // ReadName applies the same limit.
    if (text.Length() > SerializeContext::kMaxNameLength)
        return false;
    // The new index equals the number of names known so far, which is how ReadName recognises that
    // the text follows. On a fresh context the first name gets index 1, because index 0 is taken
    // by the null name.
    int32_t index = context->names.Add(name);
    context->nameIndices.ValueAt(context->nameIndices.FindOrAdd(name)) = index;
    return WriteVarUInt(stream, uint32_t(index)) && WriteVarUInt(stream, uint32_t(text.Length())) &&
           WriteBytes(stream, text.CStr(), text.Length());
}

bool ReadName(Stream* stream, Name& name)
{
    SerializeContext* context = stream->serializeContext;
    uint32_t index;
    if (!context || !ReadVarUInt(stream, index))
        return false;
    // An index inside the table is a back reference and has no text after it.
    if (index < uint32_t(context->names.Count())) {
        name = context->names[int32_t(index)];
        return true;
    }
    // Only the next free index may introduce a name. With 5 names known, 0 to 4 are references, 5
    // is a new name and 6 or more is an error.
    if (index > uint32_t(context->names.Count()))
        return false;
    uint32_t length;
    if (!ReadVarUInt(stream, length) || length > uint32_t(SerializeContext::kMaxNameLength))
        return false;
    // Texts of up to 256 bytes avoid the heap; longer ones use the array, which the length check
    // above has already bounded.
    char small[256];
    Array<char> large;
    char* text = small;
    if (length > sizeof small) {
        large.Resize(int32_t(length));
        text = large.Data();
    }
    if (!ReadBytes(stream, text, length))
        return false;
    name = NameFromBytes(text, int32_t(length));
    // Entering names in the order they arrive keeps this table index for index the same as the
    // writer's, so every new name must pass through here, even one whose value is thrown away.
    context->names.Add(name);
    return true;
}

// ---------------------------------------------------------------------------
// SerializeContext

SerializeContext::SerializeContext() : version(3), nextIndex(1), loadRoot(nullptr), depth(0)
{
    // Reserves index 0 for the null name. It goes into names but not into nameIndices, which is
    // why WriteName handles the null name apart from its lookup.
    names.Add(Name());
}

SerializeContext::~SerializeContext() {}

// Limits recursion while reading and skipping, so deeply nested input fails instead of exhausting
// the stack. A refused call leaves depth unchanged, so Leave belongs only to calls that returned
// true.
bool SerializeContext::Enter()
{
    if (depth >= kMaxNesting)
        return false;
    depth++;
    return true;
}

bool SerializeContext::WriteString(const String& value, Stream* stream)
{
    int32_t length = value.Length();
    // The empty string is a plain zero word and does not enter the table, in either direction.
    if (length == 0)
        return stream->WriteU32(0);
    // A repeated string is sent as the complement of its index, which has the top bit set and so
    // cannot be confused with a length: index 0 becomes 0xFFFFFFFF, index 3 becomes 0xFFFFFFFC.
    if (const int32_t* found = stringIndices.FindValue(value))
        return stream->WriteU32(~uint32_t(*found));
    int32_t index = strings.Add(value);
    stringIndices.ValueAt(stringIndices.FindOrAdd(value)) = index;
    return stream->WriteU32(uint32_t(length)) && WriteBytes(stream, value.CStr(), length);
}

bool SerializeContext::ReadString(String& out, Stream* stream)
{
    uint32_t word;
    if (!ReadBytes(stream, &word, 4))
        return false;
    // The sign tells the three forms apart: negative is a back reference, zero is empty, positive
    // is a length with that many bytes after it.
    int32_t n = int32_t(word);
    if (n < 0) {
        // Undoes the writer's complement: the word 0xFFFFFFFC reads as -4, and ~(-4) is 3. The
        // result cannot be negative, so checking the upper bound is enough.
        int32_t index = ~n;
        if (index >= strings.Count())
            return false;
        out = strings[index];
        return true;
    }
    if (n == 0) {
        out.Clear();
        return true;
    }
    String text;
    if (n <= kStackStringBytes) {
        char buffer[kStackStringBytes];
        if (!ReadBytes(stream, buffer, n))
            return false;
        text = String::StringFromChars(buffer, n);
    } else {
        // The buffer follows the bytes that really arrive, so a huge length on a short stream
        // fails after one chunk at most beyond the data instead of allocating the full length
        // first.
        Array<char> bytes;
        for (int32_t have = 0; have < n;) {
            int32_t take = n - have < kReadChunk ? n - have : kReadChunk;
            bytes.Resize(have + take);
            if (!ReadBytes(stream, bytes.Data() + have, take))
                return false;
            have += take;
        }
        text = String::StringFromChars(bytes.Data(), n);
    }
    // The writer gives each distinct non-empty string one index, in order of first appearance;
    // adding only unknown texts here rebuilds the same numbering.
    if (!stringIndices.FindValue(text)) {
        int32_t index = strings.Add(text);
        stringIndices.ValueAt(stringIndices.FindOrAdd(text)) = index;
    }
    out = text;
    return true;
}

// Reads the string for real, because its text has to enter the table for later back references to
// find it.
bool SerializeContext::SkipString(Stream* stream)
{
    String ignored;
    return ReadString(ignored, stream);
}

// The layout every Array instance shares.
struct RawArray {
    // ResolveFixupSlot reads these fields straight out of an array's memory without knowing its
    // element type, so their order and sizes must match those of Array.
    char* data;
    int32_t count;
    int32_t capacity;
};

// Replays a recorded path from the root object to the address of a pointer slot. Because it
// follows the array data and references as they are now, it still finds the slot after arrays have
// moved their storage. Returns null when an element no longer exists or a reference on the way is
// null.
void* SerializeContext::ResolveFixupSlot(const PointerFixup& fixup) const
{
    uintptr_t base = reinterpret_cast<uintptr_t>(fixup.root);
    for (const FixupStep& step : fixup.steps) {
        uintptr_t slot = base + uintptr_t(step.offset);
        if (step.index >= 0) {
            const RawArray* array = reinterpret_cast<const RawArray*>(slot);
            if (step.index >= array->count || !array->data)
                return nullptr;
            // An array step continues at the element. With step offset 24, index 2, element size
            // 16 and a final offset of 8, the walk reads the array at root + 24, moves to data +
            // 32 and ends at data + 40.
            base = reinterpret_cast<uintptr_t>(array->data) + uintptr_t(step.index) * uintptr_t(step.elementSize);
        } else {
            // A negative index marks a step through a reference: the slot holds a pointer, and the
            // path goes on from what it points to.
            base = *reinterpret_cast<const uintptr_t*>(slot);
            if (!base)
                return nullptr;
        }
    }
    return reinterpret_cast<void*>(base + uintptr_t(fixup.offset));
}

// Builds the path from the frames open at this moment, so it has to be called while the value
// containing slot is still being read.
PointerFixup SerializeContext::MakeFixupPath(void* slot) const
{
    PointerFixup fixup;
    fixup.root = loadRoot;
    uintptr_t base = reinterpret_cast<uintptr_t>(loadRoot);
    for (const LoadFrame& frame : frames) {
        fixup.steps.Add(frame.step);
        // Ends up as the base of the innermost frame, or stays at loadRoot when no frame is open;
        // the last offset is measured from there.
        base = reinterpret_cast<uintptr_t>(frame.base);
    }
    fixup.offset = intptr_t(reinterpret_cast<uintptr_t>(slot) - base);
    fixup.index = 0;
    fixup.typeFlags = 0;
    return fixup;
}

void SerializeContext::AddFixup(void* slot, Name package, Name object, int32_t index, const TypeInfo* pointerType)
{
    // Copies the flags and the target class's name out of the pointer type, so the fix-up itself
    // holds no TypeInfo. A type without a target passes the null name.
    AddFixup(slot, package, object, index, pointerType->flags,
             pointerType->target ? pointerType->target->name : Name());
}

void SerializeContext::AddFixup(void* slot, Name package, Name object, int32_t index, int32_t typeFlags, Name targetClass)
{
    // The path is taken now and the names and index are stored beside it; nothing is written to
    // the slot here.
    PointerFixup fixup = MakeFixupPath(slot);
    fixup.package = package;
    fixup.object = object;
    fixup.index = index;
    fixup.typeFlags = typeFlags;
    fixup.targetClass = targetClass;
    fixups.Add(std::move(fixup));
}

// Gives an object a stable number on first sight and the same one afterwards. SaveInstance numbers
// through the same map, so a pointer and the instance it refers to agree whichever is written
// first.
uint32_t SerializeContext::IndexObject(Core::Object* target)
{
    int32_t before = objectIndices.Count();
    int32_t at = objectIndices.FindOrAdd(target);
    // FindOrAdd does not say whether it added, so a grown count is the sign of a new entry.
    // Numbers start at 1, which leaves 0 to mean no index.
    if (objectIndices.Count() != before)
        objectIndices.ValueAt(at) = nextIndex++;
    // Collects targets that were not yet saved when they were pointed to. SaveInstance does not
    // take an object out again if it is saved later.
    if (savedObjects.Find(target) < 0)
        referencedObjects.Add(target);
    return uint32_t(objectIndices.ValueAt(at));
}

// The base that offsets of the value being read are measured from.
static char* CurrentBase(const SerializeContext* context)
{
    // Outside any array element or reference, offsets count from the object being loaded.
    return context->frames.Count() > 0 ? context->frames.Last().base : reinterpret_cast<char*>(context->loadRoot);
}

static void PushFrame(SerializeContext* context, char* container, int32_t index, int32_t elementSize, char* base)
{
    SerializeContext::LoadFrame frame;
    frame.base = base;
    // Measured from the enclosing base, so it must be computed before this frame is added:
    // afterwards CurrentBase would return the new frame's own base.
    frame.step.offset = intptr_t(reinterpret_cast<uintptr_t>(container) - reinterpret_cast<uintptr_t>(CurrentBase(context)));
    frame.step.index = index;
    frame.step.elementSize = elementSize;
    context->frames.Add(frame);
}

// ---------------------------------------------------------------------------
// Writing values

static uint8_t KindByte(const TypeInfo* type)
{
    // The low seven bits hold the kind and the top bit marks a plain type: kind 5 becomes 0x05, or
    // 0x85 when plain.
    return uint8_t((type->kind & 0x7F) | (type->IsPlain() ? 0x80 : 0));
}

static bool IsEmptyArray(const TypeInfo* type, const void* value)
{
    // Only growable arrays can be empty here; a fixed array gives false whatever it holds.
    return type->kind == TypeArray && type->arrayOps(ArrayOpCount, const_cast<void*>(value), nullptr, 0) == 0;
}

static bool WriteInteger(const TypeInfo* type, int32_t bits, const void* value, Stream* stream)
{
    // The stored width depends on the kind alone, so a bit field takes as many bytes as a full
    // integer of its kind.
    uint64_t width = TypeInfo::IntegerWidth(type->kind);
    uint64_t word = BitField::Load(value, width);
    // Shifts the field's bits down out of the storage they share with neighbouring fields,
    // extending the sign for signed kinds, so the stream holds the value and not its position.
    if (BitField::IsField(bits))
        word = BitField::Extract(word, bits, TypeInfo::IsSignedKind(type->kind));
    if (type->kind == TypeBool && !BitField::IsField(bits))
        word &= 0xFF;
    return WriteBytes(stream, &word, int64_t(width));
}

static bool WriteStruct(const TypeInfo* type, const void* value, const void* defaultValue, Stream* stream, int32_t mode)
{
    const StructInfo* structure = type->structure;
    if (!structure)
        return false;
    const char* base = static_cast<const char*>(value);
    // A plain struct goes out as its members in order, with no names, headers or closing null
    // name. The reader finds members by position alone, so all are written, including those equal
    // to a default.
    if (type->IsPlain()) {
        for (const PropertyInfo* property : structure->properties)
            if (!TypeInfo::WriteValue(property->type, property->bits, base + property->offset, nullptr, stream,
                                      mode | WriteModeKnownHeader))
                return false;
        return true;
    }
    bool noNames = (mode & WriteModeNoNames) != 0;
    for (const PropertyInfo* property : structure->properties) {
        if (property->flags & PropTransient)
            continue;
        if (!noNames) {
            // Members equal to the default are left out; the reader then keeps what the
            // destination already holds.
            if (defaultValue && property->Equals(value, defaultValue))
                continue;
            if (IsEmptyArray(property->type, base + property->offset))
                continue;
            if (!WriteName(stream, property->name))
                return false;
        }
        // The default moves along with the member, so a nested struct can omit its own unchanged
        // members too.
        const void* memberDefault = defaultValue ? static_cast<const char*>(defaultValue) + property->offset : nullptr;
        if (!TypeInfo::WriteValue(property->type, property->bits, base + property->offset, memberDefault, stream,
                                  mode & WriteModeNoNames))
            return false;
    }
    // The null name closes the member list for ReadStruct and SkipPayload. Without names there is
    // no list to close.
    return noNames || WriteName(stream, Name());
}

static bool WritePointer(const TypeInfo* type, const void* value, Stream* stream)
{
    SerializeContext* context = stream->serializeContext;
    Core::Object* target = *static_cast<Core::Object* const*>(value);
    // A weak reference may outlive its object; it is tested before anything dereferences it and is
    // then saved as null.
    if (target && (type->flags & TypeFlagWeakRef) && !IsObjectAlive(target))
        target = nullptr;
    if (context->version > 1) {
        uint32_t index = 0;
        // An object flagged ObjectFlagNoIndex is written with index 0 and can only be identified
        // by the names that follow.
        if (target && !(target->flags & ObjectFlagNoIndex))
            index = context->IndexObject(target);
        if (!WriteVarUInt(stream, index))
            return false;
    }
    Core::Package* package = target ? target->GetPackage() : nullptr;
    // The names are written even when there is an index. A null pointer gives index 0 and two null
    // names, which ReadPointer recognises as nothing to resolve.
    return WriteName(stream, package ? package->name : Name()) && WriteName(stream, target ? target->name : Name());
}

// Writes the count, one kind byte and name for all elements, and then the elements. Fixed and
// growable arrays share this layout and differ only in where count and data come from.
static bool WriteArray(const TypeInfo* type, const void* value, Stream* stream, int32_t mode)
{
    const TypeInfo* element = type->target;
    if (!element || element->size == 0)
        return false;
    const char* data = static_cast<const char*>(value);
    // A fixed array stores its elements inline, so its length follows from the sizes: 48 bytes of
    // 12-byte elements make 4.
    uint64_t count = type->size / element->size;
    if (type->kind == TypeArray) {
        void* container = const_cast<void*>(value);
        count = type->arrayOps(ArrayOpCount, container, nullptr, 0);
        void* pointer = nullptr;
        type->arrayOps(ArrayOpData, container, &pointer, 0);
        data = static_cast<const char*>(pointer);
    }
    if (!WriteVarUInt(stream, uint32_t(count)) || !WriteByte(stream, KindByte(element)) || !WriteName(stream, element->name))
        return false;
    // Byte elements go out as one block; the readers test for the same two kinds before anything
    // else.
    if (element->kind == TypeByte || element->kind == TypeSByte)
        return WriteBytes(stream, data, int64_t(count));
    // Plain elements rely on the element header above and carry none of their own, while others
    // repeat theirs, as with structs that may each omit different members.
    int32_t elementMode = (mode & WriteModeNoNames) | (element->IsPlain() ? WriteModeKnownHeader : 0);
    for (uint64_t i = 0; i < count; i++)
        if (!TypeInfo::WriteValue(element, 0, data + i * element->size, nullptr, stream, elementMode))
            return false;
    return true;
}

bool TypeInfo::WriteValue(const TypeInfo* type, int32_t bits, const void* value, const void* defaultValue, Stream* stream,
                          int32_t mode)
{
    SerializeContext* context = stream->serializeContext;
    if (!context)
        return false;
    // A reference leaves no trace on the stream: the value behind it is written as if it stood
    // here itself, and the default is followed in the same way.
    if (type->kind == TypeRef) {
        if (!type->target)
            return false;
        const void* target = *static_cast<void* const*>(value);
        const void* targetDefault = defaultValue ? *static_cast<void* const*>(defaultValue) : nullptr;
        return WriteValue(type->target, bits, target, targetDefault, stream, mode);
    }
    if (!(mode & WriteModeKnownHeader)) {
        if (!WriteByte(stream, KindByte(type)))
            return false;
        // Arrays have no type name after the kind byte, since the element's kind and name are part
        // of the array payload. Each reader makes the same exception.
        if (type->kind != TypeFixedArray && type->kind != TypeArray && !WriteName(stream, type->name))
            return false;
    }
    switch (type->kind) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
    case TypeUShort:
    case TypeShort:
    case TypeUInt:
    case TypeInt:
    case TypeULong:
    case TypeLong:
        return WriteInteger(type, bits, value, stream);
    case TypeFloat:
        return WriteBytes(stream, value, 4);
    case TypeDouble:
        return WriteBytes(stream, value, 8);
    case TypeName:
        return WriteName(stream, *static_cast<const Name*>(value));
    case TypeString:
        return context->WriteString(*static_cast<const String*>(value), stream);
    // Enums travel as item names, so renumbering the items does not change what a stored value
    // means. A number without an item has no name to write and fails the save.
    case TypeEnum: {
        int64_t stored = type->LoadEnumValue(value);
        const EnumItem* item = type->FindItemByValue(stored);
        if (!item) {
            Log::Printf("Invalid item value: %lld, aborting save", static_cast<long long>(stored));
            return false;
        }
        return WriteName(stream, item->name);
    }
    case TypeStruct:
        return WriteStruct(type, value, defaultValue, stream, mode);
    case TypePointer:
        return WritePointer(type, value, stream);
    case TypeFixedArray:
    case TypeArray:
        return WriteArray(type, value, stream, mode);
    // The meaning of these two kinds lies with the context's hooks. The matching skip hook must
    // consume exactly the bytes the write hook produced, or everything after them is misread.
    case TypeExternal:
        return context->writeExternal(const_cast<void*>(value), stream);
    case TypeScriptDelegate:
        return context->writeDelegate(const_cast<void*>(value), stream);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Skipping values

// The bytes every value of a plain type takes on the stream, or -1 when that
// depends on the value (names, strings, arrays, ...).
static int64_t FixedWireSize(const TypeInfo* type)
{
    // A non-zero width identifies the integer kinds, bool included.
    uint64_t width = TypeInfo::IntegerWidth(type->kind);
    if (width)
        return int64_t(width);
    if (type->kind == TypeFloat)
        return 4;
    if (type->kind == TypeDouble)
        return 8;
    if (type->kind != TypeStruct || !type->IsPlain() || !type->structure)
        return -1;
    // A plain struct has neither names nor headers, so its size is the sum of its members: an int,
    // a double and a byte take 4 + 8 + 1 = 13 bytes, whatever the padding in memory. One variable
    // member makes the whole struct variable.
    int64_t total = 0;
    for (const PropertyInfo* property : type->structure->properties) {
        int64_t member = FixedWireSize(property->type);
        if (member < 0)
            return -1;
        total += member;
    }
    return total;
}

static bool MandatoryTypeMissing(Name typeName)
{
    // Returns false so that callers can log and fail in one statement. The stream cannot be
    // continued here, because a plain value's length is known only from its type.
    Log::Printf("Mandatory type %s not found => aborting", typeName.ToString().CStr());
    return false;
}

static bool BadArraySize()
{
    Log::Printf("Bad array size => aborting");
    return false;
}

static bool SkipPlainStruct(Stream* stream, Name typeName)
{
    // The stream says nothing about the members of a plain struct, so their layout must come from
    // the registered type of that name.
    TypeScope* global = GetGlobalTypeScope();
    const TypeInfo* type = global ? global->FindType(typeName) : nullptr;
    if (!type || !type->structure)
        return MandatoryTypeMissing(typeName);
    // Each member is skipped with the header its type implies, as WriteStruct left those headers
    // out.
    for (const PropertyInfo* property : type->structure->properties)
        if (!TypeInfo::SkipValue(stream, KindByte(property->type), property->type->name))
            return false;
    return true;
}

static bool SkipArray(Stream* stream)
{
    uint32_t count;
    uint8_t elementKindByte;
    Name elementName;
    if (!ReadVarUInt(stream, count))
        return false;
    // Counts are handed on as int32_t in places, so anything above 2147483647 is refused at once.
    if (int32_t(count) < 0)
        return BadArraySize();
    if (!ReadBytes(stream, &elementKindByte, 1) || !ReadName(stream, elementName))
        return false;
    int32_t elementKind = elementKindByte & 0x7F;
    if (elementKind == TypeByte || elementKind == TypeSByte)
        return SkipBytes(stream, count);
    // Elements that are not plain each bring their own header, so no type lookup is needed to step
    // over them.
    if (!(elementKindByte & 0x80)) {
        for (uint32_t i = 0; i < count; i++)
            if (!TypeInfo::SkipValue(stream, 0, Name()))
                return false;
        return true;
    }
    TypeScope* global = GetGlobalTypeScope();
    const TypeInfo* element = global ? global->FindType(elementName) : nullptr;
    if (!element)
        return MandatoryTypeMissing(elementName);
    // Elements of a fixed wire size are skipped as bytes; the others (names
    // and strings, which also feed the stream's tables) one at a time.
    int64_t wireSize = FixedWireSize(element);
    // Multiplied in 64 bits, since count times size can exceed 32 bits.
    if (wireSize >= 0)
        return SkipBytes(stream, int64_t(count) * wireSize);
    for (uint32_t i = 0; i < count; i++)
        if (!TypeInfo::SkipValue(stream, elementKindByte, elementName))
            return false;
    return true;
}

// Consumes one payload with its header already read. It goes through the same name and string
// readers as loading does, so the tables keep growing in step with the writer's.
static bool SkipPayload(Stream* stream, uint8_t kindByte, Name typeName)
{
    SerializeContext* context = stream->serializeContext;
    switch (kindByte & 0x7F) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
        return SkipBytes(stream, 1);
    case TypeUShort:
    case TypeShort:
        return SkipBytes(stream, 2);
    case TypeUInt:
    case TypeInt:
    case TypeFloat:
        return SkipBytes(stream, 4);
    case TypeULong:
    case TypeLong:
    case TypeDouble:
        return SkipBytes(stream, 8);
    case TypeName:
    case TypeEnum: {
        Name ignored;
        return ReadName(stream, ignored);
    }
    case TypeString:
        return context->SkipString(stream);
    case TypeStruct:
        if (kindByte & 0x80)
            return SkipPlainStruct(stream, typeName);
        // Walks the named members up to the null name that WriteStruct puts at the end; each value
        // is skipped with the header it carries.
        while (true) {
            Name member;
            if (!ReadName(stream, member))
                return false;
            if (member.IsNull())
                return true;
            if (!TypeInfo::SkipValue(stream, 0, Name()))
                return false;
        }
    case TypePointer: {
        uint32_t index;
        Name package;
        Name object;
        // Streams of version 1 hold only the two names, without an object index.
        if (context->version > 1 && !ReadVarUInt(stream, index))
            return false;
        return ReadName(stream, package) && ReadName(stream, object);
    }
    case TypeFixedArray:
    case TypeArray:
        return SkipArray(stream);
    case TypeExternal:
        return context->skipExternal(stream);
    case TypeScriptDelegate:
        return context->skipDelegate(stream);
    default:
        return false;
    }
}

// Passing 0 as kindByte means the header is still on the stream; any other value is a header the
// caller already knows, with typeName as its name.
bool TypeInfo::SkipValue(Stream* stream, uint8_t kindByte, Name typeName)
{
    SerializeContext* context = stream->serializeContext;
    if (!context || !context->Enter())
        return false;
    bool ok = true;
    if (kindByte == 0) {
        ok = ReadBytes(stream, &kindByte, 1);
        int32_t kind = kindByte & 0x7F;
        if (ok && kind != TypeFixedArray && kind != TypeArray)
            ok = ReadName(stream, typeName);
    }
    // Leave has to run whether or not the payload was skipped, so the result is held in ok instead
    // of returning early.
    ok = ok && SkipPayload(stream, kindByte, typeName);
    context->Leave();
    return ok;
}

// ---------------------------------------------------------------------------
// Reading values

struct StoredHeader {
    // What the stream says about a value, as opposed to what the destination type expects. For an
    // array value the name is not read, because only the element's name is stored.
    uint8_t kindByte;
    Name name;
    int32_t Kind() const { return kindByte & 0x7F; }
    bool Plain() const { return (kindByte & 0x80) != 0; }
};

static bool ReadValueWithHeader(const TypeInfo* type, int32_t bits, const TypeScope* scope, void* destination,
                                Stream* stream, const StoredHeader* known);

static bool ReadInteger(const TypeInfo* type, int32_t bits, void* destination, Stream* stream, int32_t storedKind)
{
    // The stored kind decides how many bytes to take. ReadPayload gets here only with the
    // destination's own kind, so the widths agree.
    uint64_t width = TypeInfo::IntegerWidth(storedKind);
    uint64_t word = 0;
    // An ordinary bool is reduced to exactly 0 or 1, so an odd byte on the stream does not reach
    // memory.
    if (storedKind == TypeBool && !BitField::IsField(bits)) {
        bool value;
        if (!ReadBool(stream, value))
            return false;
        *static_cast<uint8_t*>(destination) = value ? 1 : 0;
        return true;
    }
    if (!ReadBytes(stream, &word, int64_t(width)))
        return false;
    if (BitField::IsField(bits))
        word = BitField::Insert(BitField::Load(destination, type->size), word, bits);
    BitField::Store(destination, width, word);
    return true;
}

static bool ReadStruct(const TypeInfo* type, const TypeScope* scope, void* destination, Stream* stream, bool plain)
{
    const StructInfo* structure = type->structure;
    if (!structure)
        return false;
    char* base = static_cast<char*>(destination);
    // Mirrors the plain branch of WriteStruct: the headers are made up from this program's member
    // types, so member order and types must match those the data was written with.
    if (plain) {
        for (const PropertyInfo* property : structure->properties) {
            StoredHeader header{KindByte(property->type), property->type->name};
            if (!ReadValueWithHeader(property->type, property->bits, scope, base + property->offset, stream, &header))
                return false;
        }
        return true;
    }
    while (true) {
        Name member;
        if (!ReadName(stream, member))
            return false;
        if (member.IsNull())
            return true;
        // Members are matched by name, so their order may differ from the writer's. Unknown and
        // transient ones are skipped with their full payload, and members missing from the stream
        // keep their current value.
        const PropertyInfo* property = structure->FindProperty(member, true);
        bool ok = property && !(property->flags & PropTransient)
                      ? ReadValueWithHeader(property->type, property->bits, scope, base + property->offset, stream, nullptr)
                      : TypeInfo::SkipValue(stream, 0, Name());
        if (!ok)
            return false;
    }
}

static bool ReadPointer(const TypeInfo* type, void* destination, Stream* stream)
{
    SerializeContext* context = stream->serializeContext;
    uint32_t index = 0;
    Name package;
    Name object;
    if (context->version > 1 && !ReadVarUInt(stream, index))
        return false;
    if (!ReadName(stream, package) || !ReadName(stream, object))
        return false;
    // Nothing is stored in the pointer itself, only a fix-up to resolve later. A null reference
    // adds none and leaves the destination as it was.
    if (index != 0 || !package.IsNull() || !object.IsNull())
        context->AddFixup(destination, package, object, int32_t(index), type);
    return true;
}

// Whether an element of this plain type can take no bytes on the stream.
static bool EncodesToNothing(const TypeInfo* type)
{
    // True, for example, for a plain struct without properties, whose member sizes add up to 0. A
    // variable size gives -1 and so false.
    return type && FixedWireSize(type) == 0;
}

static bool SkipElements(Stream* stream, uint32_t count, const StoredHeader& element, const TypeInfo* plainType)
{
    // The order of tests follows WriteArray: raw bytes first, then a block of known size, and
    // otherwise one value at a time.
    if (element.Kind() == TypeByte || element.Kind() == TypeSByte)
        return SkipBytes(stream, count);
    if (element.Plain() && plainType) {
        int64_t wireSize = FixedWireSize(plainType);
        if (wireSize >= 0)
            return SkipBytes(stream, int64_t(count) * wireSize);
    }
    // Plain elements get the shared header passed in; for others 0 makes SkipValue read each
    // element's own header.
    for (uint32_t i = 0; i < count; i++)
        if (!TypeInfo::SkipValue(stream, element.Plain() ? element.kindByte : 0, element.name))
            return false;
    return true;
}

// Reads one element; plain elements carry no header of their own.
static bool ReadElement(const TypeInfo* element, const TypeScope* scope, char* address, Stream* stream,
                        const StoredHeader& stored)
{
    // Array elements are whole values, so no bit field description applies.
    return ReadValueWithHeader(element, 0, scope, address, stream, stored.Plain() ? &stored : nullptr);
}

static bool ReadFixedArray(const TypeInfo* type, const TypeScope* scope, char* destination, Stream* stream,
                           uint32_t count, const StoredHeader& stored)
{
    // Loads what fits and skips the rest. Ten stored elements in an array of four load 4 and skip
    // 6; three stored elements load 3 and leave the fourth unchanged. ReadArray has already made
    // sure that the element size is not 0.
    const TypeInfo* element = type->target;
    uint32_t capacity = uint32_t(type->size / element->size);
    uint32_t loaded = count < capacity ? count : capacity;
    if (stored.Kind() == TypeByte || stored.Kind() == TypeSByte) {
        if (!ReadBytes(stream, destination, loaded))
            return false;
    } else {
        // No frame is pushed, because the elements lie inside the enclosing value and a plain
        // offset from the current base reaches them.
        for (uint32_t i = 0; i < loaded; i++)
            if (!ReadElement(element, scope, destination + uint64_t(i) * element->size, stream, stored))
                return false;
    }
    return SkipElements(stream, count - loaded, stored, element);
}

// Grows the container as elements arrive instead of sizing it to the stored
// count up front; elements beyond the stored count are dropped at the end.
static bool ReadGrowingArray(const TypeInfo* type, const TypeScope* scope, char* container, Stream* stream,
                             uint32_t count, const StoredHeader& stored)
{
    SerializeContext* context = stream->serializeContext;
    const TypeInfo* element = type->target;
    const ArrayOperations& ops = type->arrayOps;
    int32_t elementSize = int32_t(element->size);
    bool bytes = stored.Kind() == TypeByte || stored.Kind() == TypeSByte;
    // Bytes arrive in blocks and other elements singly: 150000 bytes take steps of 65536, 65536
    // and 18928. A false count therefore fails soon after the data ends, before the container has
    // grown to it.
    uint32_t step = bytes ? uint32_t(kReadChunk) : 1;
    for (uint32_t have = 0; have < count;) {
        uint32_t take = count - have < step ? count - have : step;
        // Elements the container already has are read over in place, so members missing from the
        // stream keep their old values there.
        if (ops(ArrayOpCount, container, nullptr, 0) < uint64_t(have) + take)
            ops(ArrayOpResize, container, nullptr, int32_t(have + take));
        char* data = nullptr;
        // Asked for again in every round, since growing may have moved the storage.
        ops(ArrayOpData, container, &data, 0);
        char* at = data + uint64_t(have) * uint64_t(elementSize);
        bool ok;
        if (bytes) {
            ok = ReadBytes(stream, at, take);
        } else {
            // Lets pointers inside the element record their place as container and index. An
            // address would go stale as soon as a later round moves the storage.
            PushFrame(context, container, int32_t(have), elementSize, at);
            ok = ReadElement(element, scope, at, stream, stored);
            // Popped before ok is tested, so a failed element leaves no frame behind.
            context->frames.Resize(context->frames.Count() - 1);
        }
        if (!ok)
            return false;
        have += take;
    }
    // Also empties the container when the stored count is 0, as the loop does not run then.
    ops(ArrayOpResize, container, nullptr, int32_t(count));
    return true;
}

static bool ReadArray(const TypeInfo* type, const TypeScope* scope, void* destination, Stream* stream)
{
    uint32_t count;
    StoredHeader stored;
    if (!ReadVarUInt(stream, count))
        return false;
    if (int32_t(count) < 0)
        return BadArraySize();
    if (!ReadBytes(stream, &stored.kindByte, 1) || !ReadName(stream, stored.name))
        return false;
    const TypeInfo* element = type->target;
    // The element type is looked up by its stored name, because even elements that will not be
    // loaded need a layout to be skipped by.
    const TypeInfo* found = scope ? scope->FindTypeInParents(stored.name, true) : nullptr;
    if (!found && element && element->name == stored.name)
        found = element;
    // Only plain elements depend on the type; others describe themselves and can be skipped
    // without it.
    if (stored.Plain() && !found)
        return MandatoryTypeMissing(stored.name);
    if (stored.Plain() && EncodesToNothing(found) && count > kMaxEmptyElements)
        return BadArraySize();
    // Kind and name must both match. The conversions of ConvertibleKinds do not apply to elements,
    // so stored doubles are skipped as a whole when the array now holds floats, and its contents
    // stay as they were.
    bool load = element && element->size > 0 && stored.Kind() == element->kind && stored.name == element->name;
    char* address = static_cast<char*>(destination);
    if (!load)
        return SkipElements(stream, count, stored, found);
    if (type->kind == TypeFixedArray)
        return ReadFixedArray(type, scope, address, stream, count, stored);
    return ReadGrowingArray(type, scope, address, stream, count, stored);
}

static bool ConvertibleKinds(int32_t stored, int32_t wanted)
{
    // Only these pairs convert. Integers of different kinds do not, so a stored short is skipped
    // when the member is now an int.
    return (stored == TypeName && wanted == TypeString) || (stored == TypeString && wanted == TypeName) ||
           (stored == TypeDouble && wanted == TypeFloat) || (stored == TypeFloat && wanted == TypeDouble);
}

static bool ReadPayload(const TypeInfo* type, int32_t bits, const TypeScope* scope, void* destination, Stream* stream,
                        const StoredHeader& stored)
{
    SerializeContext* context = stream->serializeContext;
    // Switches on the stored kind, not the destination's, because that kind determines which bytes
    // are on the stream. Where the two may differ, the case looks at type->kind to choose the
    // conversion.
    switch (stored.Kind()) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
    case TypeUShort:
    case TypeShort:
    case TypeUInt:
    case TypeInt:
    case TypeULong:
    case TypeLong:
        return ReadInteger(type, bits, destination, stream, stored.Kind());
    case TypeFloat: {
        float value;
        if (!ReadBytes(stream, &value, 4))
            return false;
        if (type->kind == TypeDouble)
            *static_cast<double*>(destination) = value;
        else
            *static_cast<float*>(destination) = value;
        return true;
    }
    case TypeDouble: {
        double value;
        if (!ReadBytes(stream, &value, 8))
            return false;
        if (type->kind == TypeFloat)
            *static_cast<float*>(destination) = float(value);
        else
            *static_cast<double*>(destination) = value;
        return true;
    }
    case TypeName: {
        Name value;
        if (!ReadName(stream, value))
            return false;
        if (type->kind == TypeString)
            *static_cast<String*>(destination) = value.ToString();
        else
            *static_cast<Name*>(destination) = value;
        return true;
    }
    case TypeString: {
        String value;
        if (!context->ReadString(value, stream))
            return false;
        if (type->kind == TypeName)
            *static_cast<Name*>(destination) = NameFromBytes(value.CStr(), value.Length());
        else
            *static_cast<String*>(destination) = value;
        return true;
    }
    case TypeEnum: {
        Name item;
        if (!ReadName(stream, item))
            return false;
        // The stored type name equals this type's, so this is the enum; an
        // item that no longer exists leaves the value as it is.
        if (const EnumItem* found = type->FindItemByName(item))
            type->StoreEnumValue(destination, found->value);
        return true;
    }
    case TypeStruct:
        return ReadStruct(type, scope, destination, stream, stored.Plain());
    case TypePointer:
        return ReadPointer(type, destination, stream);
    case TypeFixedArray:
    case TypeArray:
        return ReadArray(type, scope, destination, stream);
    case TypeExternal:
        return context->readExternal(destination, stream);
    case TypeScriptDelegate:
        return context->readDelegate(destination, stream);
    default:
        return false;
    }
}

// The centre of all reading: takes or receives the header, then loads the payload if it fits the
// destination and skips it otherwise. A type mismatch is therefore no error; the destination keeps
// its value and the stream moves on to the next one.
static bool ReadValueWithHeader(const TypeInfo* type, int32_t bits, const TypeScope* scope, void* destination,
                                Stream* stream, const StoredHeader* known)
{
    SerializeContext* context = stream->serializeContext;
    if (!context || !context->Enter())
        return false;
    bool ok;
    if (type->kind == TypeRef) {
        char* target = *static_cast<char**>(destination);
        // The referenced value must already exist, as it is filled in place and nothing is created
        // here. A null reference fails the read.
        ok = type->target && target;
        if (ok) {
            // Index -1 tells ResolveFixupSlot to follow the pointer stored at this slot.
            PushFrame(context, static_cast<char*>(destination), -1, 0, target);
            ok = ReadValueWithHeader(type->target, bits, scope, target, stream, known);
            context->frames.Resize(context->frames.Count() - 1);
        }
        context->Leave();
        return ok;
    }
    StoredHeader stored;
    if (known) {
        stored = *known;
        ok = true;
    } else {
        ok = ReadBytes(stream, &stored.kindByte, 1);
        if (ok && stored.Kind() != TypeFixedArray && stored.Kind() != TypeArray)
            ok = ReadName(stream, stored.name);
    }
    // Kind 0 is refused here, whether or not the plain bit is set, before it can be compared with
    // the destination's type.
    if (ok && stored.Kind() == 0)
        ok = false;
    if (ok) {
        bool sameKind = stored.Kind() == type->kind;
        // Arrays have no name of their own to compare; ReadArray checks the element's name
        // instead.
        bool sameName = stored.Kind() == TypeFixedArray || stored.Kind() == TypeArray || stored.name == type->name;
        if ((sameKind && sameName) || ConvertibleKinds(stored.Kind(), type->kind))
            ok = ReadPayload(type, bits, scope, destination, stream, stored);
        else
            ok = SkipPayload(stream, stored.kindByte, stored.name);
    }
    context->Leave();
    return ok;
}

bool TypeInfo::ReadValue(const TypeInfo* type, int32_t bits, const TypeScope* scope, void* destination, Stream* stream,
                         const TypeInfo* knownHeader)
{
    if (!knownHeader)
        return ReadValueWithHeader(type, bits, scope, destination, stream, nullptr);
    // The caller vouches for the type, so the header is built from it and no header bytes are
    // consumed.
    StoredHeader header{KindByte(knownHeader), knownHeader->name};
    return ReadValueWithHeader(type, bits, scope, destination, stream, &header);
}

// ---------------------------------------------------------------------------
// Properties and instances

bool PropertyInfo::Save(const PropertyInfo* property, const void* object, const void* defaultObject, Stream* stream,
                        int32_t mode)
{
    // Leaving a property out counts as success. Neither its name nor its value is written, so the
    // reader does not learn of it.
    if (property->flags & PropTransient)
        return true;
    const char* member = static_cast<const char*>(object) + property->offset;
    if (defaultObject && property->Equals(object, defaultObject))
        return true;
    if (IsEmptyArray(property->type, member))
        return true;
    const void* memberDefault = defaultObject ? static_cast<const char*>(defaultObject) + property->offset : nullptr;
    return WriteName(stream, property->name) &&
           TypeInfo::WriteValue(property->type, property->bits, member, memberDefault, stream, mode);
}

bool PropertyInfo::Read(const PropertyInfo* property, const TypeScope* scope, void* object, Stream* stream,
                        const TypeInfo* knownHeader)
{
    return TypeInfo::ReadValue(property->type, property->bits, scope, static_cast<char*>(object) + property->offset,
                               stream, knownHeader);
}

bool ClassInfo::SaveProperties(const ClassInfo* classInfo, const Core::Object* object, const Core::Object* defaultObject,
                               Stream* stream)
{
    // Base class properties come first. All levels form one list of records, and the null name
    // that ends it is written once, by SaveInstance.
    if (classInfo->baseClass && !SaveProperties(classInfo->baseClass, object, defaultObject, stream))
        return false;
    for (const PropertyInfo* property : classInfo->properties)
        if (!PropertyInfo::Save(property, object, defaultObject, stream, 0))
            return false;
    return true;
}

bool ClassInfo::SaveInstance(ClassInfo* classInfo, Core::Object* object, Stream* stream, const char* className)
{
    SerializeContext* context = stream->serializeContext;
    if (!context)
        return false;
    if (context->version > 1) {
        // The object may already have a number from a pointer written earlier; only a new entry
        // takes the next one.
        int32_t before = context->objectIndices.Count();
        int32_t at = context->objectIndices.FindOrAdd(object);
        if (context->objectIndices.Count() != before)
            context->objectIndices.ValueAt(at) = context->nextIndex++;
        if (!WriteVarUInt(stream, uint32_t(context->objectIndices.ValueAt(at))))
            return false;
        // Entered before the properties are written, so pointers from the object or its
        // descendants back to it do not list it as merely referenced.
        context->savedObjects.Insert(object);
    }
    Core::Object* defaultObject = classInfo->GetDefaultObject();
    // Counts only the children that are set, matching the test in the loop below; the two must
    // agree, or the reader would expect the wrong number of instances.
    uint32_t childCount = 0;
    for (const ObjectPtr<Core::Object>& child : object->children)
        if (child)
            childCount++;
    Name classId = className ? Name::FromCStr(className) : classInfo->classId;
    if (!WriteName(stream, classId) || !WriteVarUInt(stream, childCount) ||
        !SaveProperties(classInfo, object, defaultObject, stream) || !WriteName(stream, Name()))
        return false;
    for (int32_t i = 0; i < object->children.Count(); i++) {
        ObjectPtr<Core::Object> child = object->children[i];
        if (child && !SaveInstance(child->GetClass(), child.Get(), stream, nullptr))
            return false;
    }
    return true;
}

static constexpr uint32_t kClearedOnLoad = ObjectFlagRuntime1 | ObjectFlagRuntime2 | ObjectFlagRuntime3;

// Reads the property records of one instance up to the null name.
static bool LoadProperties(ClassInfo* classInfo, Core::Object* object, Name className, Stream* stream)
{
    SerializeContext* context = stream->serializeContext;
    while (true) {
        Name propertyName;
        if (!ReadName(stream, propertyName))
            return false;
        if (propertyName.IsNull())
            return true;
        // Without an object there is nothing to load into, so every record is skipped, though
        // still read through the tables.
        const PropertyInfo* property = object ? classInfo->FindProperty(propertyName, true) : nullptr;
        if (property && (property->flags & PropTransient))
            property = nullptr;
        bool ok;
        if (property) {
            Core::Object* savedRoot = context->loadRoot;
            // Makes this object the root from which fix-up paths are measured while the property
            // is read, and puts the previous root back afterwards, on failure too.
            context->loadRoot = object;
            ok = PropertyInfo::Read(property, classInfo, object, stream, nullptr);
            context->loadRoot = savedRoot;
        } else {
            ok = TypeInfo::SkipValue(stream, 0, Name());
        }
        if (!ok) {
            Log::PrintLevel(Log::LevelError, "failed to load/skip property for class %s, property %s",
                            className.ToString().CStr(), propertyName.ToString().CStr());
            return false;
        }
    }
}

static bool LoadChildren(Core::Object* object, uint32_t childCount, Stream* stream, bool skip)
{
    for (uint32_t i = 0; i < childCount; i++) {
        Core::Object* child = nullptr;
        // One call per stored child, even when skipping, because the stream can only be passed by
        // parsing it.
        if (!ClassInfo::LoadInstance(child, stream, skip))
            return false;
        // A child whose class is unknown comes back as null with success: its data has been
        // consumed and it is simply not attached.
        if (child && object) {
            object->children.Add(ObjectPtr<Core::Object>(child));
            child->outer = object;
        }
    }
    return true;
}

// Forgets what a failed instance left in the context: its pointer fix-ups
// and the indices of the objects it created.
static void ForgetInstance(SerializeContext* context, int32_t fixupCount, int32_t loadedCount)
{
    context->fixups.Resize(fixupCount);
    // Removes from the end, so only entries added since the count was taken go, including those
    // made by children of the failed instance.
    while (context->loadedObjects.Count() > loadedCount)
        context->loadedObjects.RemoveAt(context->loadedObjects.Count() - 1);
}

// Reads one instance with all its descendants. A false result means the stream is unusable from
// here on, while true with a null out means the instance was skipped. With skip set, the whole
// subtree is parsed but nothing is created.
bool ClassInfo::LoadInstance(Core::Object*& out, Stream* stream, bool skip)
{
    out = nullptr;
    SerializeContext* context = stream->serializeContext;
    if (!context || !context->Enter())
        return false;
    uint32_t index = 0;
    Name className;
    uint32_t childCount = 0;
    // Index and class name come in the order SaveInstance wrote them; version 1 has no index. The
    // count must fit a positive int32_t.
    bool ok = (context->version <= 1 || ReadVarUInt(stream, index)) && ReadName(stream, className) &&
              ReadVarUInt(stream, childCount) && int32_t(childCount) >= 0;
    ClassInfo* classInfo = nullptr;
    if (ok && !skip) {
        classInfo = ClassRegistry::FindClass(className);
        if (!classInfo) {
            Log::Printf("Failed to find class %s, skipping instance", className.ToString().CStr());
            // An unknown class loses this instance and everything below it, but the data is still
            // read to its end so that the next sibling starts in the right place.
            skip = true;
        }
    }
    // Taken before anything is created, so a failure can roll the context back to exactly this
    // state.
    int32_t fixupCount = context->fixups.Count();
    int32_t loadedCount = context->loadedObjects.Count();
    Core::Object* object = nullptr;
    uint32_t createdFlags = 0;
    if (ok && !skip) {
        object = ClassRegistry::CreateObjectOfClass(classInfo);
        // Holds the object during loading; the matching Release on failure or DropRef on success
        // gives this reference back.
        object->AddRef();
        createdFlags = object->flags;
        // A repeated index keeps its first object.
        if (context->version > 1 && index != 0) {
            // Registered before the properties and children are loaded, so the entry sits after
            // loadedCount and ForgetInstance removes it if they fail.
            int32_t before = context->loadedObjects.Count();
            int32_t at = context->loadedObjects.FindOrAdd(int32_t(index));
            if (context->loadedObjects.Count() != before)
                context->loadedObjects.ValueAt(at) = object;
        }
    }
    ok = ok && LoadProperties(classInfo, object, className, stream) && LoadChildren(object, childCount, stream, skip);
    context->Leave();
    if (!ok) {
        if (object) {
            // The fix-ups and table entries go first, since they refer to the object that is about
            // to be released.
            ForgetInstance(context, fixupCount, loadedCount);
            object->Release();
        }
        return false;
    }
    if (object) {
        // The script instance bit is a fact about how the object was created, so it is taken from
        // the flags noted then, whatever loading did to it. The runtime bits are cleared in the
        // next step for the same reason: they do not carry over from stored data.
        object->flags = (object->flags & ~uint32_t(ObjectFlagScriptInstance)) | (createdFlags & ObjectFlagScriptInstance);
        object->flags &= ~kClearedOnLoad;
        // The object is handed out below, so the loading reference is given back through DropRef
        // and not through the Release of the failure path.
        object->DropRef();
    }
    out = object;
    return true;
}
