// The value formatter: one step per kind group, a driver that checks the
// range and dispatches. Every read goes through ReadMemorySafe, also for
// members whose range was checked with their parent, because a game thread
// may free the memory while it is being shown.
#include "script/vm/ValueText.h"

#include "Core/Text/Name.h"
#include "Core/Text/StringBuilder.h"
#include "script/vm/DataType.h"
#include "script/vm/ReadableMemory.h"
#include "script/vm/ScriptObject.h"

#include <cinttypes>
#include <cstring>

// Longer strings are shown up to this many bytes and then "...", so that a
// corrupted length never makes the formatter allocate without bound.
static constexpr int32_t kMaxStringBytes = 1 << 20;

using Address = const uint8_t*;

// A descriptor without a size of its own falls back to the layout of its builtin kind, with an
// enum measured as an int. Both array kinds answer 16 there, which covers the data pointer at
// offset 0 and the count at offset 8 that FormatDynamicArray reads.
int32_t ValueSize(const DataType* type)
{
    if (type->size > 0)
        return type->size;
    int32_t size, alignment;
    BuiltinKindLayout(type->kind == Kind_Enum ? Kind_Int : type->kind, &size, &alignment);
    if (type->kind == Kind_DynamicArray || type->kind == Kind_ArrayRef)
        return 16;
    return size;
}

// Reads at most 8 bytes into a zeroed word, so a narrower value arrives zero-extended. A failed
// read gives 0, which callers cannot tell from a stored 0: an unreadable pointer shows as null, an
// unreadable count as 0.
static uint64_t ReadWord(Address at, int32_t size)
{
    uint64_t value = 0;
    if (!ReadMemorySafe(&value, at, size))
        return 0;
    return value;
}

static void* ReadPointer(Address at) { return reinterpret_cast<void*>(uintptr_t(ReadWord(at, 8))); }

static int32_t UnderlyingKind(const DataType* type)
{
    // An enum takes the kind of its element type, or int when that is missing or void, so its
    // constants are read with the right width and sign.
    if (type->kind == Kind_Enum)
        return type->element.type && type->element.type->kind != Kind_Void ? type->element.type->kind : Kind_Int;
    return type->kind;
}

static bool IsSignedKind(int32_t kind)
{
    return kind == Kind_SByte || kind == Kind_Short || kind == Kind_Int || kind == Kind_Long || kind == Kind_Char;
}

// The integer of an integral kind, extracted from its bit field when there
// is one; signed kinds are sign-extended from the field's width.
static uint64_t ReadInteger(int32_t kind, Address at, int32_t bitField)
{
    int32_t size, alignment;
    BuiltinKindLayout(kind, &size, &alignment);
    uint64_t value = ReadWord(at, size);
    // The low 16 bits hold the field's width and the high 16 its offset; 0 means the whole value.
    // With width 3 and offset 5 (0x50003), stored bits 101 give 5. For a signed kind the top bit
    // is set, so every bit from 3 up is filled and the result is -3.
    int32_t width = bitField & 0xFFFF;
    int32_t offset = (bitField >> 16) & 0xFFFF;
    if (width > 0 && width < 64) {
        value = (value >> (offset & 63)) & ((uint64_t(1) << width) - 1);
        if (IsSignedKind(kind) && (value >> (width - 1)) & 1)
            value |= ~uint64_t(0) << width;
        return value;
    }
    // Moves the value's sign bit to bit 63 and shifts back arithmetically. For a short the shift
    // is 48, so 0xFFFE becomes -2.
    if (IsSignedKind(kind) && size < 8) {
        int32_t shift = 64 - size * 8;
        value = uint64_t(int64_t(value << shift) >> shift);
    }
    return value;
}

static void FormatScalar(int32_t kind, StringBuilder& text, Address at, int32_t bitField)
{
    uint64_t v = ReadInteger(kind, at, bitField);
    switch (kind) {
    case Kind_Bool:
        text.Append(v ? "true" : "false");
        break;
    case Kind_Byte:
    case Kind_UShort:
    case Kind_SByte:
    case Kind_Short:
    case Kind_Int:
        text.AppendFormat("%d", int32_t(v));
        break;
    case Kind_Char:
        text.Append("u'").AppendCodePoint(int32_t(v)).Append("'");
        break;
    case Kind_UInt:
        text.AppendFormat("%u", uint32_t(v));
        break;
    case Kind_Long:
        text.AppendFormat("%" PRId64, int64_t(v));
        break;
    case Kind_ULong:
        text.AppendFormat("%" PRIu64, v);
        break;
    case Kind_Float: {
        float f;
        uint32_t bits = uint32_t(v);
        // Copies the bits instead of converting the number, since v holds the float's raw pattern.
        memcpy(&f, &bits, 4);
        text.AppendFormat("%g", double(f));
        break;
    }
    case Kind_Double: {
        double d;
        memcpy(&d, &v, 8);
        text.AppendFormat("%g", d);
        break;
    }
    default:
        break;
    }
}

static void FormatEnum(const DataType* type, StringBuilder& text, Address at, int32_t bitField)
{
    int64_t value = int64_t(ReadInteger(UnderlyingKind(type), at, bitField));
    // The constants may belong to another descriptor, which EnumOf gives. Each keeps its value in
    // the member's offset field, and where two share a value the first in the list is shown.
    const DataType* constants = type->EnumOf() ? type->EnumOf() : type;
    for (const TypeMember& member : constants->members)
        if (member.offset == value) {
            text.Append(member.name.CStr());
            return;
        }
}

static void FormatName(StringBuilder& text, Address at)
{
    Name name(ReadWord(at, 8));
    NameTable* table = NameTable::Global();
    // The index comes from memory that may be stale, so it is compared with the table's count
    // before ToString looks it up.
    if (!table || int64_t(name.Index()) >= table->GetCount()) {
        text.Append("?");
        return;
    }
    text.AppendFormat("'%s' #%d", name.ToString().CStr(), int32_t(name.Index()));
}

static void FormatString(StringBuilder& text, Address at)
{
    // A String slot is a single pointer to its buffer, and null stands for the empty string.
    const StringBuffer* buffer = static_cast<const StringBuffer*>(ReadPointer(at));
    if (!buffer) {
        text.Append("\"\"");
        return;
    }
    // Works on a copy of the header, so the length that is checked is also the one used below,
    // even if another thread changes the buffer meanwhile. A negative length, or one above the
    // capacity, means this is no valid buffer.
    StringBuffer header;
    if (!ReadMemorySafe(&header, buffer, sizeof header) || header.length < 0 || header.length > header.capacity) {
        text.Append("?");
        return;
    }
    int32_t shown = header.length < kMaxStringBytes ? header.length : kMaxStringBytes;
    Array<char> chars;
    chars.Resize(shown);
    // The characters directly follow the header, hence buffer + 1.
    if (!ReadMemorySafe(chars.data, buffer + 1, shown)) {
        text.Append("?");
        return;
    }
    text.Append("\"").AppendView(chars.data, shown).Append(shown < header.length ? "...\"" : "\"");
}

static void FormatCallable(const DataType* type, StringBuilder& text, Address at)
{
    text.Append(type->name.CStr()).Append(" ");
    if (type->kind == Kind_FunctionPointer) {
        uint64_t code = ReadWord(at, 8);
        if (code)
            text.AppendFormat("funptr: 0x%" PRIx64, code);
        else
            text.Append("null");
        return;
    }
    // An object pointer is followed by a word whose two low bits are tags: bit 0 marks a virtual
    // table index instead of a code address, bit 1 a struct receiver. A word of 13 (binary 1101)
    // prints "obj:" and index 13 / 4 = 3; a code address is printed with both tags masked off.
    uint64_t object = ReadWord(at, 8);
    uint64_t word = ReadWord(at + 8, 8);
    if (!object) {
        text.Append("null");
        return;
    }
    text.AppendFormat((word & 2) ? "struct: 0x%" PRIx64 " " : "obj: 0x%" PRIx64 " ", object);
    if (word & 1)
        text.AppendFormat("vtblidx: %d", int32_t(uint32_t(word) / 4));
    else
        text.AppendFormat("funptr: 0x%" PRIx64, word & ~uint64_t(3));
}

// The class of an object's script virtual table when it is a readable class
// descriptor that fits the pointer's static type; null otherwise.
static const DataType* KnownClass(const ScriptObjectHeader& header, const DataType* staticType)
{
    if (!header.scriptTable)
        return nullptr;
    // The class descriptor's address sits in the slot just before the one scriptTable points to.
    const DataType* type = static_cast<const DataType*>(ReadPointer(reinterpret_cast<Address>(header.scriptTable - 1)));
    if (!type || !IsReadableMemory(type, sizeof(DataType)))
        return nullptr;
    int32_t kind = int32_t(ReadWord(reinterpret_cast<Address>(&type->kind), 4));
    if (kind != Kind_Class)
        return nullptr;
    // Memory reused for an unrelated object can still hold a valid class. Requiring the static
    // class or one derived from it keeps that object from being shown as this pointer's target.
    if (staticType && staticType != type && staticType->kind == Kind_Class && !type->DerivesFrom(staticType))
        return nullptr;
    return type;
}

static void FormatPointer(const DataType* type, VisitedAddresses& visited, StringBuilder& text, Address at,
                          int32_t maxLength, bool expandPointers)
{
    if (type->kind == Kind_RawPointer)
        text.Append("raw ");
    else if (type->kind == Kind_WeakPointer)
        text.Append("weak ");
    void* object = ReadPointer(at);
    if (!object) {
        text.Append("null");
        return;
    }
    ScriptObjectHeader header;
    if (!ReadMemorySafe(&header, object, sizeof header)) {
        text.Append("?");
        return;
    }
    text.AppendFormat("0x%" PRIxPTR "#%d/%d", reinterpret_cast<uintptr_t>(object), header.strong, header.weak);
    // A weak pointer whose object has no strong references left shows its address and counts only;
    // the members are not read.
    if (!expandPointers || (type->kind == Kind_WeakPointer && header.strong == 0))
        return;
    // FormatValue records each address it shows, so this ends cycles such as a to b and back to a.
    // An object met a second time shows only its address and counts.
    if (visited.Contains(uint64_t(reinterpret_cast<uintptr_t>(object))))
        return;
    const DataType* objectClass = KnownClass(header, type->element.type);
    if (!objectClass)
        return;
    text.Append(" ").Append(objectClass->name.CStr()).Append(" ");
    // The object's range is checked afresh, as it lies outside the pointer's own memory. Expansion
    // is off for its direct pointer members, which limits the depth; pointers inside its arrays
    // still expand, because FormatElements turns expansion on again.
    FormatValue(objectClass, 0, false, visited, text, object, maxLength, false, false);
}

// Appends "..." and answers true once the text has passed the limit.
static bool PastLimit(StringBuilder& text, int32_t maxLength)
{
    // Measures the whole builder, including text that was there before the call, and cuts nothing
    // off, so the result can run past maxLength. An enclosing loop finds the text still too long
    // after its own item and stops as well.
    if (text.Length() <= maxLength)
        return false;
    text.Append("...");
    return true;
}

static void FormatMember(const TypeMember& member, VisitedAddresses& visited, StringBuilder& text, Address object,
                         int32_t maxLength, bool expandPointers)
{
    text.Append(member.name.CStr()).Append("=");
    Address at = object + member.offset;
    // A reference member stores the target's address. The target lies outside the parent's checked
    // range, so it gets its own check, and a null one shows as "?".
    if (member.type.IsReference()) {
        FormatValue(member.type.type, 0, false, visited, text, ReadPointer(at), maxLength, false, expandPointers);
        return;
    }
    // Packs the field as ReadInteger unpacks it, width low and offset high; 0 selects the whole
    // value.
    int32_t bitField = member.bitWidth > 0 ? int32_t(member.bitWidth) | int32_t(member.bitOffset) << 16 : 0;
    FormatValue(member.type.type, bitField, true, visited, text, at, maxLength, false, expandPointers);
}

static void FormatStruct(const DataType* type, VisitedAddresses& visited, StringBuilder& text, Address at,
                         int32_t maxLength, bool nested, bool expandPointers)
{
    if (!nested)
        text.Append("{");
    const DataType* base = type->base.type;
    bool hasBase = base && (base->kind == Kind_Struct || base->kind == Kind_Class);
    if (hasBase) {
        // The base shares the object's address and checked range. Passing nested leaves out its
        // braces, so inherited members join the same list, and its pointers are not expanded.
        FormatValue(base, 0, true, visited, text, at, maxLength, true, false);
        if (type->members.count > 0)
            text.Append(", ");
    }
    for (int32_t i = 0; i < type->members.count; i++) {
        if (i > 0)
            text.Append(", ");
        FormatMember(type->members[i], visited, text, at, maxLength, expandPointers);
        if (PastLimit(text, maxLength))
            break;
    }
    if (!nested)
        text.Append("}");
}

// With skipVisited, elements already shown print "?" and every other one has its range checked.
// Static arrays must pass false: their first element has the array's own address, which
// FormatValue has just recorded, so it would always print "?". Without an element type, or with a
// count of 0 or less, the result is "{}".
static void FormatElements(const DataType* element, VisitedAddresses& visited, StringBuilder& text, Address data,
                           int32_t count, int32_t maxLength, bool skipVisited)
{
    int32_t size = element ? ValueSize(element) : 0;
    text.Append("{");
    for (int32_t i = 0; element && i < count; i++) {
        if (i > 0)
            text.Append(", ");
        // The product is formed in 64 bits, as a large index times the element size can exceed 32:
        // 100,000,000 * 32 is 3,200,000,000.
        Address at = data + int64_t(i) * size;
        if (skipVisited && visited.Contains(uint64_t(reinterpret_cast<uintptr_t>(at))))
            text.Append("?");
        else
            FormatValue(element, 0, !skipVisited, visited, text, at, maxLength, false, true);
        if (PastLimit(text, maxLength))
            break;
    }
    text.Append("}");
}

static void FormatStaticArray(const DataType* type, VisitedAddresses& visited, StringBuilder& text, Address at,
                              int32_t maxLength)
{
    text.AppendFormat("[%d]", type->elementCount);
    // Checks the whole array even when the caller skipped its check, because FormatElements does
    // not check the elements of a static array one by one.
    if (!IsReadableMemory(at, ValueSize(type))) {
        text.Append("?");
        return;
    }
    FormatElements(type->element.type, visited, text, at, type->elementCount, maxLength, false);
}

static void FormatDynamicArray(const DataType* type, VisitedAddresses& visited, StringBuilder& text, Address at,
                               int32_t maxLength)
{
    Address data = static_cast<Address>(ReadPointer(at));
    int32_t count = int32_t(ReadWord(at + 8, 4));
    text.AppendFormat("[%d]", count);
    // The elements live in separate memory, so each is checked as it is reached. A corrupted huge
    // count is bounded by maxLength, since every further element adds at least a separator.
    FormatElements(type->element.type, visited, text, data, count, maxLength, true);
}

void FormatValue(const DataType* type, int32_t bitField, bool skipCheck, VisitedAddresses& visited, StringBuilder& text,
                 const void* address, int32_t maxLength, bool nested, bool expandPointers)
{
    Address at = static_cast<Address>(address);
    // Recorded before anything is formatted, so that a pointer leading back here from inside the
    // value finds the address already visited.
    visited.Insert(uint64_t(reinterpret_cast<uintptr_t>(at)));
    // Callers pass skipCheck only for an address inside a range that has been checked already. A
    // null type or an unreadable range ends in "?".
    if (!type || (!skipCheck && (!at || !IsReadableMemory(at, ValueSize(type))))) {
        text.Append("?");
        return;
    }
    int32_t kind = type->kind;
    if (kind == Kind_Enum)
        FormatEnum(type, text, at, bitField);
    else if (IsArithmeticKind(kind))
        FormatScalar(kind, text, at, bitField);
    else if (kind == Kind_Name)
        FormatName(text, at);
    else if (IsPointerKind(kind))
        FormatPointer(type, visited, text, at, maxLength, expandPointers);
    else if (IsCallableKind(kind))
        FormatCallable(type, text, at);
    else if (kind == Kind_String)
        FormatString(text, at);
    else if (kind == Kind_Struct || kind == Kind_Class)
        FormatStruct(type, visited, text, at, maxLength, nested, expandPointers);
    else if (kind == Kind_StaticArray)
        FormatStaticArray(type, visited, text, at, maxLength);
    else if (kind == Kind_DynamicArray || kind == Kind_ArrayRef)
        FormatDynamicArray(type, visited, text, at, maxLength);
}

void FormatValueText(const DataType* type, StringBuilder& text, const void* address, int32_t maxLength)
{
    // One set serves the whole call, so repeats are caught across all nested values, while the
    // next call starts afresh and shows everything again.
    VisitedAddresses visited;
    FormatValue(type, 0, false, visited, text, address, maxLength, false, true);
}
