/*
 * Describes types at run time: descriptors hold a kind, size and alignment, link to an element or
 * pointee through target, and are found by name in nested scopes. Builders create unregistered
 * descriptors, and AddPropertyOfType looks a name up first, builds on a miss, resolves the target
 * chain against the scopes and registers the result. Registration hands ownership to the scope,
 * whose destructor deletes its descriptors, so a descriptor does not delete its target. Equality
 * walks the same links to compare two values in memory, using the bit field helpers for integers.
 */
#include "Core/Reflect/TypeInfo.h"

#include "Core/Base/FatalError.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Bit fields

uint64_t BitField::Extract(uint64_t word, int32_t bits, bool signedField)
{
    if (!IsField(bits))
        return word;
    int32_t width = Width(bits);
    int32_t position = Position(bits);
    // Shifting a 64-bit word by 64 or more is undefined in C++, so such a position reads as 0 here
    // and leaves the word unchanged in Insert.
    if (position >= 64)
        return 0;
    // With position 3 and width 2, the word 24 (binary 11000) shifts to 3 and the mask 3 keeps it.
    // Read as signed, its top bit is set, so ones are filled in from bit 2 up and the result is
    // -1.
    uint64_t value = (word >> position) & ((uint64_t(1) << width) - 1);
    if (signedField && (value >> (width - 1)) & 1)
        value |= ~uint64_t(0) << width;
    return value;
}

uint64_t BitField::Insert(uint64_t word, uint64_t value, int32_t bits)
{
    if (!IsField(bits))
        return value;
    int32_t width = Width(bits);
    int32_t position = Position(bits);
    if (position >= 64)
        return word;
    // The mask covers just the field, so neighbouring bits survive and a value too wide for the
    // field loses its upper bits. With position 4 and width 2 the mask is 0x30; inserting 1 into
    // 0xFF clears to 0xCF and gives 0xDF.
    uint64_t mask = ((uint64_t(1) << width) - 1) << position;
    return (word & ~mask) | ((value << position) & mask);
}

uint64_t BitField::Load(const void* address, uint64_t size)
{
    // Starting from zero leaves the bytes above a narrow value clear. Copying by memcpy needs no
    // alignment, and on a little-endian machine the value lands in the low bytes. Sizes above 8
    // are cut to 8.
    uint64_t word = 0;
    std::memcpy(&word, address, size < 8 ? size_t(size) : 8);
    return word;
}

void BitField::Store(void* address, uint64_t size, uint64_t value)
{
    std::memcpy(address, &value, size < 8 ? size_t(size) : 8);
}

// ---------------------------------------------------------------------------
// TypeInfo

TypeInfo::TypeInfo(int32_t typeKind, Name typeName, uint64_t typeSize, uint64_t typeAlignment)
    : name(typeName), kind(typeKind), flags(0), size(typeSize), alignment(typeAlignment), target(nullptr),
      structure(nullptr)
{
}

TypeInfo::~TypeInfo()
{
    // The descriptor owns its structure but not its target, which may be shared by many
    // descriptors and belongs to the scope that registered it.
    delete structure;
}

TypeInfo* TypeInfo::FromStruct(StructInfo* structure, Name name, int32_t kind, int32_t flags)
{
    // Size and alignment are copied now, so the structure must have its final values before this
    // call. The new descriptor takes ownership of the structure.
    TypeInfo* type = new TypeInfo(kind, name, structure->size, structure->alignment);
    type->flags = flags;
    type->structure = structure;
    return type;
}

TypeInfo* TypeInfo::AddEnumValue(const char* item, int64_t value)
{
    items.Add(EnumItem{Name::FromCStr(item), value});
    return this;
}

const EnumItem* TypeInfo::FindItemByValue(int64_t value) const
{
    // When several items share a value, the first one added wins. The result points into items, so
    // do not keep it across a later AddEnumValue.
    for (const EnumItem& item : items)
        if (item.value == value)
            return &item;
    return nullptr;
}

const EnumItem* TypeInfo::FindItemByName(Name item) const
{
    for (const EnumItem& entry : items)
        if (entry.name == item)
            return &entry;
    return nullptr;
}

static uint64_t EnumWidth(uint64_t size)
{
    // Any size other than 1, 2 or 8 is handled as 4 bytes, so loading and storing agree on the
    // width.
    return size == 1 || size == 2 || size == 8 ? size : 4;
}

int64_t TypeInfo::LoadEnumValue(const void* address) const
{
    // A one-byte enum holding 0xFE loads as 254; bit 7 is set, so ones are filled in from bit 8 up
    // and the result is -2.
    uint64_t width = EnumWidth(size);
    uint64_t word = BitField::Load(address, width);
    // Narrow values are sign-extended so that negative items compare equal.
    if (width < 8 && (word >> (width * 8 - 1)) & 1)
        word |= ~uint64_t(0) << (width * 8);
    return int64_t(word);
}

void TypeInfo::StoreEnumValue(void* address, int64_t value) const
{
    BitField::Store(address, EnumWidth(size), uint64_t(value));
}

uint64_t TypeInfo::IntegerWidth(int32_t kind)
{
    switch (kind) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
        return 1;
    case TypeUShort:
    case TypeShort:
        return 2;
    case TypeUInt:
    case TypeInt:
        return 4;
    case TypeULong:
    case TypeLong:
        return 8;
    default:
        // Zero marks a kind that is not an integer.
        return 0;
    }
}

// Compares two values of this type by kind, recursing through target for elements and refs and
// through properties for structures. Kinds without a case, such as TypeClass, compare unequal even
// to themselves.
bool TypeInfo::Equals(int32_t bits, const void* a, const void* b) const
{
    switch (kind) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
    case TypeUShort:
    case TypeShort:
    case TypeUInt:
    case TypeInt:
    case TypeULong:
    case TypeLong: {
        uint64_t width = IntegerWidth(kind);
        // Both sides are extracted as unsigned: the sign does not matter for equality, and bits
        // outside the field are ignored, so neighbours sharing the storage cannot make two fields
        // differ.
        return BitField::Extract(BitField::Load(a, width), bits, false) ==
               BitField::Extract(BitField::Load(b, width), bits, false);
    }
    case TypeFloat:
        // This is numeric comparison, not bytewise: 0.0 equals -0.0, and a NaN differs from
        // itself.
        return *static_cast<const float*>(a) == *static_cast<const float*>(b);
    case TypeDouble:
        return *static_cast<const double*>(a) == *static_cast<const double*>(b);
    case TypeName:
    case TypePointer:
    case TypeExternal:
        return std::memcmp(a, b, 8) == 0;
    case TypeString:
        return static_cast<const String*>(a)->Equals(*static_cast<const String*>(b));
    case TypeEnum:
        return std::memcmp(a, b, size_t(size)) == 0;
    case TypeStruct:
        if (!structure)
            return false;
        // Only listed properties count, so padding and unreflected members are ignored, and a
        // structure with an empty list compares equal.
        for (const PropertyInfo* property : structure->properties)
            if (!property->Equals(a, b))
                return false;
        return true;
    case TypeFixedArray: {
        if (!target || target->size == 0)
            return false;
        // The count comes from the sizes: 12 bytes of 4-byte elements make 3. The zero-size test
        // above keeps this division valid.
        uint64_t count = size / target->size;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t at = i * target->size;
            if (!target->Equals(0, static_cast<const char*>(a) + at, static_cast<const char*>(b) + at))
                return false;
        }
        return true;
    }
    case TypeArray: {
        if (!target)
            return false;
        // arrayOps takes a non-const array pointer, hence the casts; only the count and data
        // queries are used here.
        void* left = const_cast<void*>(a);
        void* right = const_cast<void*>(b);
        uint64_t count = arrayOps(ArrayOpCount, left, nullptr, 0);
        // Counts must match before the loop, which indexes both arrays with the one count.
        if (count != arrayOps(ArrayOpCount, right, nullptr, 0))
            return false;
        char* leftData = nullptr;
        char* rightData = nullptr;
        arrayOps(ArrayOpData, left, &leftData, 0);
        arrayOps(ArrayOpData, right, &rightData, 0);
        for (uint64_t i = 0; i < count; i++)
            if (!target->Equals(0, leftData + i * target->size, rightData + i * target->size))
                return false;
        return true;
    }
    case TypeScriptDelegate:
        return std::memcmp(a, b, 16) == 0;
    case TypeRef:
        if (!target)
            return false;
        // Refs are equal when the values they refer to are equal, not when their addresses are.
        return target->Equals(bits, *static_cast<void* const*>(a), *static_cast<void* const*>(b));
    default:
        return false;
    }
}

bool PropertyInfo::Equals(const void* a, const void* b) const
{
    return type->Equals(bits, static_cast<const char*>(a) + offset, static_cast<const char*>(b) + offset);
}

// ---------------------------------------------------------------------------
// Scopes

TypeScope::~TypeScope()
{
    for (TypeInfo* type : types)
        delete type;
}

TypeInfo* TypeScope::AddType(TypeInfo* type)
{
    // The scope now owns the type, so pass a heap object and add it only once. If the name is
    // already taken, the map moves to the new type while the old one stays in the list until the
    // scope is destroyed.
    types.Add(type);
    typeMap.ValueAt(typeMap.FindOrAdd(type->name)) = type;
    return type;
}

TypeInfo* TypeScope::AddBasicType(const char* name, int32_t kind, uint64_t size, uint64_t alignment, int32_t flags)
{
    TypeInfo* type = new TypeInfo(kind, Name::FromCStr(name), size, alignment);
    type->flags = flags;
    return AddType(type);
}

TypeInfo* TypeScope::FindType(Name name) const
{
    if (TypeInfo* const* found = typeMap.FindValue(name))
        return *found;
    // The parent search is recursive and so covers the parent's own outer scopes too, before this
    // scope's outer is tried. The nearest registration of a name therefore hides those further
    // out.
    if (parent)
        if (TypeInfo* found = parent->FindType(name))
            return found;
    if (outer)
        return outer->FindType(name);
    return nullptr;
}

TypeInfo* TypeScope::FindTypeInParents(Name name, bool searchParents) const
{
    // Unlike FindType this never looks at outer scopes; without searchParents the loop ends after
    // this scope.
    for (const TypeScope* scope = this; scope; scope = searchParents ? scope->parent : nullptr)
        if (TypeInfo* const* found = scope->typeMap.FindValue(name))
            return *found;
    return nullptr;
}

void TypeScope::RegisterBasicTypes()
{
    struct Basic { const char* name; int32_t kind; uint64_t size; };
    static const Basic basics[] = {
        {"Bool", TypeBool, 1},     {"Byte", TypeByte, 1},     {"SByte", TypeSByte, 1},   {"UShort", TypeUShort, 2},
        {"Short", TypeShort, 2},   {"UInt", TypeUInt, 4},     {"Int", TypeInt, 4},       {"ULong", TypeULong, 8},
        {"Long", TypeLong, 8},     {"Float", TypeFloat, 4},   {"Double", TypeDouble, 8}, {"Name", TypeName, 8},
        {"String", TypeString, 8},
    };
    for (const Basic& basic : basics)
        AddBasicType(basic.name, basic.kind, basic.size, basic.size, TypeFlagPlain);
}

// Deletes a descriptor that was never registered, with the unregistered
// chain below it.
static void DeleteUnregisteredChain(TypeInfo* type)
{
    while (type) {
        // The link is read before the delete frees it. The loop is needed because deleting a
        // descriptor leaves its target alone.
        TypeInfo* next = type->target;
        delete type;
        type = next;
    }
}

// Walks down from owner through its targets, replacing each private descriptor with the registered
// type of that name, or registering it here if there is none. The owner itself is not registered;
// that is left to the caller.
void TypeScope::ResolveType(TypeInfo* owner)
{
    TypeInfo* previous = owner;
    while (true) {
        TypeInfo* q = previous->target;
        if (!q) {
            // The end of the chain may still wait for a registered type.
            if (!previous->pendingName.IsNull())
                previous->target = FindType(previous->pendingName);
            return;
        }
        TypeInfo* registered = FindType(q->name);
        if (registered && registered != q) {
            // The link is redirected before the duplicate chain is deleted, so the owner never
            // points at freed memory. The walk can stop because the rest of the chain now belongs
            // to the registered type.
            previous->target = registered;
            DeleteUnregisteredChain(q);
            return;
        }
        if (!registered)
            AddType(q);
        previous = q;
    }
}

StructInfo::StructInfo(Name structName, const char* base, uint64_t structSize, uint64_t structAlignment, TypeScope* outerScope)
    : name(structName), baseName(Name::FromCStr(base)), size(structSize), alignment(structAlignment), propertyFlags(0)
{
    outer = outerScope;
    if (!structName.IsNull())
        parent = GetGlobalTypeScope();
}

StructInfo::~StructInfo()
{
    for (PropertyInfo* property : properties)
        delete property;
}

PropertyInfo* StructInfo::FindProperty(Name propertyName, bool searchBases) const
{
    // A property found here hides one of the same name further up.
    if (PropertyInfo* const* found = propertyMap.FindValue(propertyName))
        return *found;
    if (!searchBases || !parent)
        return nullptr;
    // The parent of a class is its base class; the global scope has no
    // properties, so walking into it is harmless.
    return static_cast<const StructInfo*>(parent)->FindProperty(propertyName, true);
}

PropertyInfo* StructInfo::GetProperty(int32_t index) const
{
    return index >= 0 && index < properties.Count() ? properties[index] : nullptr;
}

PropertyInfo* StructInfo::AddProperty(TypeInfo* type, int32_t offset, const char* propertyName, int32_t flags,
                                      const char* description, int32_t bits)
{
    // The type may still be null, as AddPropertyOfType adds the property first and fills the type
    // in later. The braces initialise by position, so their order must follow the members of
    // PropertyInfo.
    PropertyInfo* property = new PropertyInfo{offset, flags, type, Name::FromCStr(propertyName),
                                              String::StringFromCStr(description), bits};
    propertyMap.ValueAt(propertyMap.FindOrAdd(property->name)) = property;
    properties.Add(property);
    // Collects the union of the flags, so one test on the structure tells whether some property
    // has a given flag.
    propertyFlags |= flags;
    return property;
}

StructInfo* StructInfo::AddPropertyOfType(const String& typeName, TypeInfo* (*build)(), TypeInfo* (*buildPending)(),
                                          int32_t offset, const char* propertyName, int32_t flags,
                                          const char* description, int32_t bits)
{
    Name typeKey = Name::FromCStr(typeName.CStr());
    PropertyInfo* property = AddProperty(FindType(typeKey), offset, propertyName, flags, description, bits);
    if (!property->type) {
        TypeInfo* built = build ? build() : nullptr;
        if (built) {
            // A built type with only a pending name has no chain to walk yet: its element is
            // looked up, and built by buildPending if unknown. That element is registered before
            // its own chain is resolved.
            if (!built->target && !built->pendingName.IsNull()) {
                built->target = FindType(built->pendingName);
                if (!built->target && buildPending) {
                    if (TypeInfo* target = buildPending()) {
                        AddType(target);
                        ResolveType(target);
                        built->target = target;
                    }
                }
            } else {
                ResolveType(built);
            }
            AddType(built);
            property->type = built;
        }
    }
    TypeInfo* type = property->type;
    // This also checks types found by name: one still waiting for its element is as unusable as a
    // missing one.
    if (!type || (!type->pendingName.IsNull() && !type->target))
        FatalError(String::Printf("Property type not found for %s", typeName.CStr()).CStr(), 1);
    return this;
}

// ---------------------------------------------------------------------------
// Names of composite types

static Name NameFromString(const String& text)
{
    return Name::FromCStr(text.CStr());
}

// These spellings are the keys under which composite types are registered and found, so the same
// type must be spelled identically everywhere: Int gives Array<Int>, and with a count of 4,
// Int[4].
Name MakeArrayTypeName(const char* element) { return NameFromString(String::Printf("Array<%s>", element)); }
Name MakeFixedArrayTypeName(const char* element, int32_t count) { return NameFromString(String::Printf("%s[%d]", element, count)); }
Name MakePtrTypeName(const char* target) { return NameFromString(String::Printf("Ptr<%s>", target)); }
Name MakeRefPtrTypeName(const char* target) { return NameFromString(String::Printf("RefPtr<%s>", target)); }
Name MakeRefTypeName(const char* target) { return NameFromString(String::Printf("ref<%s>", target)); }
Name MakeStackArrayTypeName(const char* element, int32_t capacity)
{
    return NameFromString(String::Printf("StackArray<%s,%d>", element, capacity));
}

// ---------------------------------------------------------------------------
// Builders of the AddProperty template

TypeInfo* TypeInfoDetail::NewBasic(const char* name, int32_t kind, uint64_t size, uint64_t alignment)
{
    return new TypeInfo(kind, Name::FromCStr(name), size, alignment);
}

TypeInfo* TypeInfoDetail::NewComposite(const String& name, int32_t kind, uint64_t size, uint64_t alignment, int32_t flags)
{
    TypeInfo* type = new TypeInfo(kind, NameFromString(name), size, alignment);
    type->flags = flags;
    return type;
}

void TypeInfoDetail::SetElement(TypeInfo* type, TypeInfo* built, const String& elementName)
{
    // Without a built element only its name is kept, and ResolveType or AddPropertyOfType looks it
    // up later.
    if (built)
        type->target = built;
    else
        type->pendingName = NameFromString(elementName);
}

// The namespace of a class name: the text before its first '.' or ':'.
static Name NamespaceOf(const String& className)
{
    int32_t cut = className.FindAnyOf(String::StringFromCStr(".:"));
    // For "Game.Player" the cut is 4 and the result is "Game". A separator in first place leaves
    // no text before it and yields a default Name.
    return cut > 0 ? NameFromString(className.Mid(0, cut)) : Name();
}

TypeInfo* TypeInfoDetail::NewPointer(const String& name, const String& className, int32_t flags)
{
    TypeInfo* type = NewComposite(name, TypePointer, 8, 8, flags);
    // The size-0 placeholder carries the class name until ResolveType swaps it for the registered
    // type of that name and deletes it, or registers the placeholder itself if none exists.
    TypeInfo* placeholder = new TypeInfo(TypeClass, NameFromString(className), 0, 0);
    placeholder->nameSpace = NamespaceOf(className);
    type->target = placeholder;
    return type;
}
