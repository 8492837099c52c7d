// Type descriptors of the reflection layer. Every reflected member is a
// PropertyInfo (offset, type, flags, name, description, bit field) inside a
// StructInfo; every type is a TypeInfo with a numeric kind; types are found by
// name through a chain of TypeScopes (the global scope, a class and its bases,
// the structure a type is nested in). ClassInfo (Core/Reflect/ClassInfo.h) is a
// StructInfo too. Serialisation, value text, the property view and undo read
// these descriptors.
//
// Registration runs on the main thread at start-up; afterwards lookups are
// read-only and take no lock. A scope owns the types registered in it and a
// StructInfo owns its properties; a kind-15 TypeInfo owns its StructInfo.
//
// Member types are described to AddProperty through ReflectType<T>, which
// gives the type's name and, for basic and composite types, builds the
// descriptor when the scope has none. Structures and enums name themselves
// with REFLECT_TYPE_NAME and must be registered before a member uses them;
// a type that cannot be found stops the program ("Property type not found").
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Reflect/ScriptDelegate.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"

#include <cstdint>

enum TypeKind : int32_t {
    TypeBool = 1,
    TypeByte = 2,
    TypeSByte = 3,
    TypeUShort = 4,
    TypeShort = 5,
    TypeUInt = 6,
    TypeInt = 7,
    TypeULong = 8,
    TypeLong = 9,
    TypeFloat = 10,
    TypeDouble = 11,
    TypeName = 12,
    TypeString = 13,
    TypeEnum = 14,
    TypeStruct = 15,
    TypeClass = 16,
    TypePointer = 17,
    TypeFixedArray = 18,
    TypeExternal = 19,
    TypeArray = 20,
    TypeScriptDelegate = 21,
    TypeRef = 127,
};

enum TypeFlags : int32_t {
    TypeFlagStrongRef = 1,
    TypeFlagWeakRef = 2,
    TypeFlagPlain = 4, // written positionally, without member names
};

enum PropertyFlags : int32_t {
    PropEditable = 0x1,
    PropTransient = 0x4,
    PropHintClassName = 0x100,
    PropHintMaterial = 0x200,
    PropHintSound = 0x400,
    PropHintMusic = 0x800,
    PropHintModel = 0x1000,
    PropHintParticle = 0x2000,
    PropHintColor = 0x4000,
    PropHintTarget = 0x8000,
    PropHintReverb = 0x10000,
    PropHintMultiline = 0x20000,
    PropHintFont = 0x40000,
    PropHintImageFile = 0x80000,
};

// Operations of a kind-20 type's array delegate: (operation, container,
// item, index) -> count.
enum ArrayOperation : int32_t {
    ArrayOpCount = 0,
    ArrayOpGet = 1,        // copy element `index` into item
    ArrayOpData = 2,       // store the data pointer into item (a void*)
    ArrayOpClear = 3,
    ArrayOpInsert = 4,     // a copy of item (an empty slot when null) at index
    ArrayOpAppend = 5,     // returns the new index
    ArrayOpResize = 6,     // to `index` elements; new ones are value-initialised
    ArrayOpRemove = 7,     // keeps order
    ArrayOpRemoveSwap = 8, // moves the last element into the hole
    ArrayOpPop = 9,
};

class StructInfo;
class TypeScope;
class Stream;
class ClassInfo;

struct EnumItem {
    Name name;
    int64_t value;
};

using ArrayOperations = Delegate<uint64_t(int32_t operation, void* container, void* item, int32_t index)>;

// A bit field is {width in bits 0-15, position in bits 16-31}; a width of 0
// or of 64 and more stands for the whole value.
namespace BitField {
inline int32_t Width(int32_t bits) { return bits & 0xFFFF; }
inline int32_t Position(int32_t bits) { return int32_t(uint32_t(bits) >> 16); }
inline bool IsField(int32_t bits) { return Width(bits) != 0 && Width(bits) < 64; }
// The field's value, sign-extended when signedField is set.
uint64_t Extract(uint64_t word, int32_t bits, bool signedField);
// The word with the low bits of value put into the field.
uint64_t Insert(uint64_t word, uint64_t value, int32_t bits);
// Loads and stores a little-endian word of 1, 2, 4 or 8 bytes.
uint64_t Load(const void* address, uint64_t size);
void Store(void* address, uint64_t size, uint64_t value);
} // namespace BitField

class TypeInfo {
public:
    TypeInfo(int32_t kind, Name name, uint64_t size, uint64_t alignment);
    ~TypeInfo();
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    // A kind-15 (or other) descriptor that owns the structure.
    static TypeInfo* FromStruct(StructInfo* structure, Name name, int32_t kind, int32_t flags);

    // Appends an item; returns this descriptor so that calls chain.
    TypeInfo* AddEnumValue(const char* item, int64_t value);
    // The first item with that value or name, or null.
    const EnumItem* FindItemByValue(int64_t value) const;
    const EnumItem* FindItemByName(Name item) const;
    // The enum's stored value, read with its size (1, 2, 8, else 4 bytes).
    int64_t LoadEnumValue(const void* address) const;
    void StoreEnumValue(void* address, int64_t value) const;

    bool IsPlain() const { return (flags & TypeFlagPlain) != 0; }
    // Whether the kind is one of the signed integers 3, 5, 7 and 9.
    static bool IsSignedKind(int32_t kind) { return kind == TypeSByte || kind == TypeShort || kind == TypeInt || kind == TypeLong; }
    // The byte width of the integer kinds 1 to 9 (0 for others).
    static uint64_t IntegerWidth(int32_t kind);

    // Compares two values of this type; bits select a field of kinds 1 to 9.
    bool Equals(int32_t bits, const void* a, const void* b) const;

    // Serialisation (Core/Reflect/Serialize.h). mode: WriteModeKnownHeader,
    // WriteModeNoNames. knownHeader stands for the stored header (kind, plain
    // flag, name); a stored value that does not match is skipped and the
    // destination keeps its value. SkipValue reads the header when kindByte
    // is 0.
    static bool WriteValue(const TypeInfo* type, int32_t bits, const void* value, const void* defaultValue,
                           Stream* stream, int32_t mode);
    static bool ReadValue(const TypeInfo* type, int32_t bits, const TypeScope* scope, void* destination,
                          Stream* stream, const TypeInfo* knownHeader);
    static bool SkipValue(Stream* stream, uint8_t kindByte, Name typeName);

    // Value text (Core/Reflect/ValueText.h).
    static String ToText(const TypeInfo* type, int32_t bits, const void* value, bool expandArrays, bool editableOnly);
    static bool ParseValue(const TypeInfo* type, int32_t bits, void* destination, const char* text, int32_t length);

    Name name;
    Name nameSpace;  // class descriptors only
    int32_t kind;
    int32_t flags;
    uint64_t size;
    uint64_t alignment;
    TypeInfo* target;        // element, target class or target type; not owned
    Array<EnumItem> items;
    StructInfo* structure;   // kind 15: owned
    ArrayOperations arrayOps;
    Name pendingName;        // the target's name while the target is unknown
};

struct PropertyInfo {
    int32_t offset;
    int32_t flags;
    TypeInfo* type;
    Name name;
    String description;
    int32_t bits;

    // The two members of objects (or structures) a and b.
    bool Equals(const void* a, const void* b) const;

    // Name and value with header, unless transient, equal to the default's
    // member or an empty array.
    static bool Save(const PropertyInfo* property, const void* object, const void* defaultObject, Stream* stream,
                     int32_t mode);
    static bool Read(const PropertyInfo* property, const TypeScope* scope, void* object, Stream* stream,
                     const TypeInfo* knownHeader);

    static String ToText(const PropertyInfo* property, const void* object, bool expandArrays, bool editableOnly);
    static bool SetValueFromText(const PropertyInfo* property, void* object, const char* text, int32_t length);
};

// A named set of types with a parent chain (bases, then the global scope)
// and an outer chain (the scope a structure is nested in).
class TypeScope {
public:
    TypeScope() : parent(nullptr), outer(nullptr) {}
    virtual ~TypeScope();
    TypeScope(const TypeScope&) = delete;
    TypeScope& operator=(const TypeScope&) = delete;

    // Takes ownership; a later type of the same name wins the map entry.
    TypeInfo* AddType(TypeInfo* type);
    TypeInfo* AddBasicType(const char* name, int32_t kind, uint64_t size, uint64_t alignment, int32_t flags);
    // Own map, then the parent's FindType, then the outer scope's.
    TypeInfo* FindType(Name name) const;
    // Own map, then (when asked) the parent chain only.
    TypeInfo* FindTypeInParents(Name name, bool searchParents) const;
    // The thirteen basic types, with TypeFlagPlain.
    void RegisterBasicTypes();
    // Links the chain below a new type to registered types, registering the
    // descriptors that have none and deleting replaced placeholders.
    void ResolveType(TypeInfo* owner);

    TypeScope* parent;
    TypeScope* outer;
    Array<TypeInfo*> types;
    HashMap<Name, TypeInfo*> typeMap;
};

class StructInfo : public TypeScope {
public:
    // An empty base name gives the null base; a named structure's parent is
    // the global scope.
    StructInfo(Name name, const char* baseName, uint64_t size, uint64_t alignment, TypeScope* outerScope);
    ~StructInfo() override;

    // Own map, then (when asked) the bases.
    PropertyInfo* FindProperty(Name name, bool searchBases) const;
    PropertyInfo* GetProperty(int32_t index) const;
    int32_t GetPropertyCount() const { return properties.Count(); }
    // The adder without a template: takes the descriptor as it is.
    PropertyInfo* AddProperty(TypeInfo* type, int32_t offset, const char* name, int32_t flags, const char* description, int32_t bits);
    // What the AddProperty template calls: finds the type by name or builds
    // it (build) and registers it here; buildPending builds a ref's target
    // when the target is not registered. Stops the program when no type is
    // found.
    StructInfo* AddPropertyOfType(const String& typeName, TypeInfo* (*build)(), TypeInfo* (*buildPending)(), int32_t offset,
                                  const char* name, int32_t flags, const char* description, int32_t bits);

    Name name;
    Name baseName;
    uint64_t size;
    uint64_t alignment;
    Array<PropertyInfo*> properties;
    HashMap<Name, PropertyInfo*> propertyMap;
    int32_t propertyFlags; // OR of every property's flags
};

// Composite type names.
Name MakeArrayTypeName(const char* element);
Name MakeFixedArrayTypeName(const char* element, int32_t count);
Name MakePtrTypeName(const char* target);
Name MakeRefPtrTypeName(const char* target);
Name MakeRefTypeName(const char* target);
Name MakeStackArrayTypeName(const char* element, int32_t capacity);

// Logs the structure's name and one line per property: name, type name,
// offset, alignment and size (Core/Reflect/StructLayout.cpp).
void DumpStructLayout(const StructInfo* structure);

// The global scope of the class registry (Core/Reflect/ClassInfo.cpp).
TypeScope* GetGlobalTypeScope();

// ---------------------------------------------------------------------------
// Member types: ReflectType<T> names T and builds its descriptor.
//   AppendName(out)  appends the type name
//   Build()          a new descriptor (null for registered-only types)
//   BuildPending()   for ref<X>: builds X when no X is registered
//   kBuilt           whether Build makes a descriptor

template<class T>
struct ReflectType;

// A pointer to a separately allocated value (kind 127, "ref<X>"); the owner
// keeps it pointing at a value.
template<class T>
struct ValueRef {
    T* target;
};


namespace TypeInfoDetail {
TypeInfo* NewBasic(const char* name, int32_t kind, uint64_t size, uint64_t alignment);
TypeInfo* NewComposite(const String& name, int32_t kind, uint64_t size, uint64_t alignment, int32_t flags);
// Element of a composite: a built descriptor, or the pending name.
void SetElement(TypeInfo* type, TypeInfo* built, const String& elementName);
TypeInfo* NewPointer(const String& name, const String& className, int32_t flags);

template<class A, class E>
uint64_t ArrayOps(int32_t operation, void* container, void* item, int32_t index)
{
    A& array = *static_cast<A*>(container);
    switch (operation) {
    case ArrayOpCount:
        return uint64_t(array.Count());
    case ArrayOpGet:
        *static_cast<E*>(item) = array[index];
        return 1;
    case ArrayOpData:
        *static_cast<void**>(item) = static_cast<void*>(array.Data());
        return 1;
    case ArrayOpClear:
        array.Clear();
        return 0;
    case ArrayOpInsert:
        array.Add(item ? *static_cast<const E*>(item) : E{});
        for (int32_t at = array.Count() - 1; at > index; at--) {
            using std::swap;
            swap(array[at], array[at - 1]);
        }
        return uint64_t(array.Count());
    case ArrayOpAppend:
        return uint64_t(array.Add(item ? *static_cast<const E*>(item) : E{}));
    case ArrayOpResize:
        array.ResizeFill(index, E{});
        return uint64_t(array.Count());
    case ArrayOpRemove:
        array.RemoveAt(index);
        return uint64_t(array.Count());
    case ArrayOpRemoveSwap:
        array.RemoveSwap(index);
        return uint64_t(array.Count());
    case ArrayOpPop:
        if (array.Count() > 0)
            array.Resize(array.Count() - 1);
        return uint64_t(array.Count());
    default:
        return 0;
    }
}
} // namespace TypeInfoDetail

#define REFLECT_BASIC_TYPE(Type, text, typeKind)                                                            \
    template<>                                                                                              \
    struct ReflectType<Type> {                                                                              \
        static constexpr bool kBuilt = true;                                                                \
        static void AppendName(String& out) { out.AppendCStr(text); }                                       \
        static TypeInfo* Build() { return TypeInfoDetail::NewBasic(text, typeKind, sizeof(Type), alignof(Type)); } \
        static TypeInfo* BuildPending() { return nullptr; }                                                 \
    };

REFLECT_BASIC_TYPE(bool, "Bool", TypeBool)
REFLECT_BASIC_TYPE(uint8_t, "Byte", TypeByte)
REFLECT_BASIC_TYPE(int8_t, "SByte", TypeSByte)
REFLECT_BASIC_TYPE(uint16_t, "UShort", TypeUShort)
REFLECT_BASIC_TYPE(int16_t, "Short", TypeShort)
REFLECT_BASIC_TYPE(uint32_t, "UInt", TypeUInt)
REFLECT_BASIC_TYPE(int32_t, "Int", TypeInt)
REFLECT_BASIC_TYPE(uint64_t, "ULong", TypeULong)
REFLECT_BASIC_TYPE(int64_t, "Long", TypeLong)
REFLECT_BASIC_TYPE(float, "Float", TypeFloat)
REFLECT_BASIC_TYPE(double, "Double", TypeDouble)
REFLECT_BASIC_TYPE(Name, "Name", TypeName)
REFLECT_BASIC_TYPE(String, "String", TypeString)

// Structures and enums: named here, registered by their module before use.
#define REFLECT_TYPE_NAME(Type, text)                                   \
    template<>                                                          \
    struct ReflectType<Type> {                                          \
        static constexpr bool kBuilt = false;                           \
        static void AppendName(String& out) { out.AppendCStr(text); }   \
        static TypeInfo* Build() { return nullptr; }                    \
        static TypeInfo* BuildPending() { return nullptr; }             \
    };

template<>
struct ReflectType<ScriptDelegate> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out) { out.AppendCStr("void delegate()"); }
    static TypeInfo* Build() { return TypeInfoDetail::NewBasic("void delegate()", TypeScriptDelegate, 16, 8); }
    static TypeInfo* BuildPending() { return nullptr; }
};

template<class E>
struct ReflectType<Array<E>> {
    static constexpr bool kBuilt = true;
    static String ElementName()
    {
        String element;
        ReflectType<E>::AppendName(element);
        return element;
    }
    static void AppendName(String& out) { out.Append(String::Printf("Array<%s>", ElementName().CStr())); }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        TypeInfo* type = TypeInfoDetail::NewComposite(name, TypeArray, 16, 8, 0);
        type->arrayOps = ArrayOperations::FromFunctionPointer(&TypeInfoDetail::ArrayOps<Array<E>, E>);
        TypeInfoDetail::SetElement(type, ReflectType<E>::Build(), ElementName());
        return type;
    }
    static TypeInfo* BuildPending() { return nullptr; }
};

template<class E, int32_t N>
struct ReflectType<StackArray<E, N>> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out)
    {
        String element;
        ReflectType<E>::AppendName(element);
        out.Append(String::Printf("StackArray<%s,%d>", element.CStr(), int(N)));
    }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        String element;
        ReflectType<E>::AppendName(element);
        TypeInfo* type = TypeInfoDetail::NewComposite(name, TypeArray, sizeof(StackArray<E, N>), 8, 0);
        type->arrayOps = ArrayOperations::FromFunctionPointer(&TypeInfoDetail::ArrayOps<StackArray<E, N>, E>);
        TypeInfoDetail::SetElement(type, nullptr, element);
        return type;
    }
    static TypeInfo* BuildPending() { return nullptr; }
};

template<class E, size_t N>
struct ReflectType<E[N]> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out)
    {
        String element;
        ReflectType<E>::AppendName(element);
        out.Append(String::Printf("%s[%d]", element.CStr(), int(N)));
    }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        String element;
        ReflectType<E>::AppendName(element);
        TypeInfo* type = TypeInfoDetail::NewComposite(name, TypeFixedArray, sizeof(E) * N, alignof(E), 0);
        TypeInfoDetail::SetElement(type, ReflectType<E>::Build(), element);
        return type;
    }
    static TypeInfo* BuildPending() { return nullptr; }
};

template<class X>
struct ReflectType<ValueRef<X>> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out)
    {
        String target;
        ReflectType<X>::AppendName(target);
        out.Append(String::Printf("ref<%s>", target.CStr()));
    }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        String target;
        ReflectType<X>::AppendName(target);
        TypeInfo* type = TypeInfoDetail::NewComposite(name, TypeRef, 8, 8, 0);
        TypeInfoDetail::SetElement(type, nullptr, target);
        return type;
    }
    static TypeInfo* BuildPending() { return ReflectType<X>::Build(); }
};

// The AddProperty registration template: one call per member of a sample
// object; returns the scope so that calls chain.
template<class T>
StructInfo* AddProperty(StructInfo* scope, const void* base, const T* member, const char* name, int32_t flags,
                        const char* description = nullptr, int32_t bits = 0)
{
    String typeName;
    ReflectType<T>::AppendName(typeName);
    int32_t offset = int32_t(reinterpret_cast<const char*>(member) - static_cast<const char*>(base));
    return scope->AddPropertyOfType(typeName, &ReflectType<T>::Build, &ReflectType<T>::BuildPending, offset, name, flags,
                                    description, bits);
}
