// DataType describes one script type (its value kind, size, alignment, element,
// base, members and special functions); TypeRef is one use of a type with its
// 64-bit modifier flags. The compiler creates and links descriptors while it
// resolves declarations; code generators ask them for sizes and conversion
// rules; the run time reads them through the program's type indices.
// Descriptors are allocated from the object pool "DataType" (DataType::New)
// and owned by the ScriptProgram that registers them. Not synchronised: types
// change only on the compiling thread and are read-only afterwards.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"

#include <cstdint>

enum ValueKind : int32_t {
    Kind_Void = 0,
    Kind_Bool = 1,
    Kind_Byte = 2,
    Kind_SByte = 3,
    Kind_Short = 4,
    Kind_UShort = 5,
    Kind_Char = 6,
    Kind_Enum = 7,
    Kind_Int = 8,
    Kind_UInt = 9,
    Kind_Long = 10,
    Kind_ULong = 11,
    Kind_Float = 12,
    Kind_Double = 13,
    Kind_Name = 14,
    Kind_RawPointer = 15,
    Kind_FunctionPointer = 16,
    Kind_String = 17,
    Kind_Delegate = 18,
    Kind_Null = 19,
    Kind_WeakPointer = 20,
    Kind_StrongPointer = 21,
    Kind_Struct = 22,
    Kind_Class = 23,
    Kind_StaticArray = 24,
    Kind_DynamicArray = 25,
    Kind_ArrayRef = 26,
    Kind_Count = 27
};

// Modifier flags of a TypeRef (and of declarations) that the type rules read.
constexpr uint64_t kTypeConst = 0x1;
constexpr uint64_t kTypeMethod = 0x200;
constexpr uint64_t kTypeReference = 0x1000;
constexpr uint64_t kTypeForceConstruct = 0x2000;
constexpr uint64_t kTypeForceDestruct = 0x4000;
constexpr uint64_t kTypeBorrowed = 0x80000;
constexpr uint64_t kTypeNoInit = 0x400000;
constexpr uint64_t kTypeStripGuard = 0x800000000;
constexpr uint64_t kTypeVirtualProperty = 0x40000000000;
constexpr uint64_t kTypeZeroInitStruct = 0x800000000000;
constexpr uint64_t kTypeThreadUnsafe = 0x40000000000000;
constexpr uint64_t kDeclNative = 0x4;
// A class the compiler generated for a script state.
constexpr uint64_t kDeclState = 0x20000000;
// Declared `editable`: the editor shows and edits values of the type.
constexpr uint64_t kDeclEditable = 0x2000000;
// Struct and class layout: some member is a pointer, a delegate or an array
// reference (directly, in a static array, a member struct or a base), so a
// value of the type holds references to memory it does not own.
constexpr uint64_t kDeclHoldsReferences = 0x100000000000000;

struct DataType;

// Whether an attribute list holds the word as an identifier (a string or
// number argument of an attribute is no word).
bool HasAttributeWord(const Array<Token>& attributes, const char* word);

struct TypeRef {
    DataType* type = nullptr;
    uint64_t flags = 0;

    TypeRef() = default;
    TypeRef(DataType* refType, uint64_t refFlags = 0) : type(refType), flags(refFlags) {}

    int32_t Size() const;
    int32_t Align() const;
    int32_t Kind() const;
    // The underlying kind of an enum, else the kind.
    int32_t BaseKind() const;
    TypeRef Const() const { return TypeRef(type, kTypeConst); }
    TypeRef RemoveReference() const { return TypeRef(type, flags & ~kTypeReference); }
    bool IsConst() const { return (flags & kTypeConst) != 0; }
    bool IsReference() const { return (flags & kTypeReference) != 0; }
    bool IsVirtualProperty() const { return (flags & kTypeVirtualProperty) != 0; }
    String ToString() const;

    // p is the expected type (the parameter), q the one offered.
    static bool MatchesForCall(const TypeRef& p, const TypeRef& q);
    // MatchesForCall with equal const and reference flags.
    static bool Equals(const TypeRef& p, const TypeRef& q);
    static bool CanAssign(const TypeRef& destination, const TypeRef& source, bool ignoreTarget, bool exactStructSize);
};

struct TypeMember {
    String name;
    int32_t compilerData0 = 0;
    int32_t compilerData1 = 0;
    TypeRef type;
    int64_t offset = 0; // enum constants: the value
    int16_t bitOffset = 0;
    int16_t bitWidth = 0; // 0: not a bit field
    Array<Token> attributes{}; // of the member's declaration
};

struct TypeMethod {
    String name;
    int32_t index = 0; // negative: minus the virtual table slot; else a code position
    int32_t compilerData = 0;
};

struct DataType {
    int32_t kind = Kind_Void;
    int32_t alignment = 0;
    int32_t size = 0;
    int32_t virtualTableOffset = -1;
    int32_t elementCount = 0;
    int32_t typeIndex = -1;
    int32_t stateDelegateOffset = -1;
    Name className;
    TypeRef element;
    String name;
    TypeRef base;
    uint64_t declarationFlags = 0;
    Array<TypeRef> arguments;
    DataType* pointerVariants[2] = {nullptr, nullptr};
    void* destructorBody = nullptr;
    void* initialiserBody = nullptr;
    Array<TypeMember> members;
    Array<TypeMethod> methods;
    int32_t heapClassNumber = 0;
    int32_t constructorEntry = -1;
    int32_t vectorConstructorEntry = -1;
    int32_t copyEntry = -1;
    int32_t vectorCopyEntry = -1;
    int32_t destructorEntry = -1;
    int32_t vectorDestructorEntry = -1;
    int32_t compareEntry = -1; // a struct's "__cmp": (a, b) -> int
    void* nativeConstructor = nullptr;
    void* nativeDestructor = nullptr;
    Array<uint64_t> ancestors; // sorted class names of the class and its bases
    // Structs, classes and enums: the attribute tokens of the declaration
    // ("[editor_hidden, category("Lights")]") and where it was declared.
    Array<Token> attributes;
    String sourceFile;
    int32_t sourceLine = 0;
    int32_t sourceColumn = 0;
    // Scoped enums: the scope that holds their items, shared with the
    // compiler; copies of the descriptor share it too.
    RefPtr<RefCounted> sharedObject;

    DataType();
    DataType(const DataType& other) = default;
    DataType& operator=(const DataType& other) = default;

    // From the pool "DataType".
    static DataType* New();
    static DataType* NewCopy(const DataType& other);
    static void Delete(DataType* type);
    // The one descriptor of kind 0 that new descriptors' element and base name.
    static DataType* Empty();

private:
    struct EmptyTag {};
    explicit DataType(EmptyTag);

public:

    String ToString() const;
    // p (this) is the expected type.
    bool Matches(const DataType* other) const;
    static void StripVirtualProperties(TypeRef& ref);

    const TypeMember* FindMember(const String& memberName) const;
    int32_t FindMethod(const String& methodName, bool stopAtNative) const;
    // The method of that index, or of a script function value (an odd
    // value v is the virtual slot -(v / 4)).
    String MethodName(int64_t methodIndex) const;
    // The method whose record holds exactly this key: a code position, or a
    // negative virtual slot. No conversion, so odd code positions resolve.
    String MethodNameByKey(int64_t key) const;
    void BuildAncestorList();
    bool IsA(Name name) const;
    bool DerivesFrom(const DataType* other) const;
    bool HasMembersBefore(const DataType* other) const;
    // Enum this type is, or is bound to; null otherwise.
    const DataType* EnumOf() const;
    bool IsHomogeneousStruct() const;
    bool HoldsReferences() const { return (declarationFlags & kDeclHoldsReferences) != 0; }
    bool IsEditable() const { return (declarationFlags & kDeclEditable) != 0; }
    // Whether the type's attribute list holds the word as an identifier.
    bool HasAttribute(const char* word) const { return HasAttributeWord(attributes, word); }

    static bool NeedsConstructor(const TypeRef& ref);
    static bool NeedsDestructor(const TypeRef& ref);
};

const char* KindName(int32_t kind);
// The result kind of a binary operator; 0 when the kinds have none.
int32_t PromoteKinds(int32_t a, int32_t b);
bool NeedsZeroInit(const TypeRef& ref);
// Whether x is reachable from t through elements, bases and members.
bool ContainsType(const TypeRef& t, const DataType* x);

// Builtin size and alignment of a kind (0 for void and the composite kinds).
void BuiltinKindLayout(int32_t kind, int32_t* size, int32_t* alignment);

inline bool IsIntegralKind(int32_t kind) { return kind >= Kind_Bool && kind <= Kind_ULong; }
inline bool IsArithmeticKind(int32_t kind) { return kind >= Kind_Bool && kind <= Kind_Double; }
inline bool IsFloatingKind(int32_t kind) { return kind == Kind_Float || kind == Kind_Double; }
inline bool IsPointerKind(int32_t kind) { return kind == Kind_RawPointer || kind == Kind_WeakPointer || kind == Kind_StrongPointer; }
inline bool IsCountedKind(int32_t kind) { return kind == Kind_WeakPointer || kind == Kind_StrongPointer; }
inline bool IsCallableKind(int32_t kind) { return kind == Kind_FunctionPointer || kind == Kind_Delegate; }
inline bool IsArrayKind(int32_t kind) { return kind >= Kind_StaticArray && kind <= Kind_ArrayRef; }
inline bool IsStringOrArrayViewKind(int32_t kind) { return kind == Kind_String || kind == Kind_DynamicArray || kind == Kind_ArrayRef; }
inline bool IsValueKind(int32_t kind) { return (kind >= Kind_Bool && kind <= Kind_Name) || kind == Kind_String; }
inline bool IsPlainOrPointerKind(int32_t kind) { return (kind >= Kind_Bool && kind <= Kind_RawPointer) || kind == Kind_String || (kind >= Kind_WeakPointer && kind <= Kind_Struct); }
bool IsSignedType(const DataType* type);
bool IsLongType(const DataType* type);
bool IsSmallInteger(const DataType* type);
bool IsMethodPointer(const TypeRef& ref);
bool HasWritableArrayView(const TypeRef& ref);
