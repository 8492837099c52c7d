// Native layouts of the engine classes and structs that scripts declare,
// in the order they are registered with a script module, and the two
// reflection steps of joining an engine class with its script class. The
// header stays free of reflection and script-module headers so both sides
// can include it.
#pragma once

#include <cstdint>

class ClassInfo;

struct ScriptMemberOffset {
    const char* name;
    int32_t offset;
};

struct ScriptClassLayout {
    static constexpr int32_t kMaxMembers = 48;

    const char* name;
    int32_t size;
    int32_t alignment;
    void* (*create)(void* memory);   // builds the native object in place
    void (*destroy)(void* object);   // destructs in place, keeps the memory
    int32_t memberCount;
    ScriptMemberOffset members[kMaxMembers];
};

struct ScriptStructLayout {
    const char* name;
    int32_t size;
    int32_t alignment;
};

constexpr int32_t kScriptClassCount = 26;

// Fill up to capacity records; return how many there are.
int32_t GetScriptClassLayouts(ScriptClassLayout* out, int32_t capacity);
int32_t GetScriptStructLayouts(ScriptStructLayout* out, int32_t capacity);

ClassInfo* FindEngineClassInfo(const char* className);
// Points the class at a script class's method table, or back at its own
// table when table is null.
void SetClassScriptTable(ClassInfo* classInfo, void** table);
void** GetClassMethodTable(const ClassInfo* classInfo);

// The reflection side of making reflection classes for pure script classes:
// thin steps over the reflection types for code that sees the script
// module's headers (whose names clash with the reflection headers). The
// script side walks the compiled types and calls these.
class StructInfo;
class TypeInfo;
class TypeScope;
class String;
namespace Core {
class Object;
}

namespace ScriptReflection {

using ConstructFunction = void (*)(const void* tag, void* memory);
using DestroyFunction = void (*)(const void* tag, Core::Object* object);
using ArrayFunction = uint64_t (*)(const void* tag, int32_t operation, void* container, void* item, int32_t index);

// Reflection type kinds the script side creates.
enum Kind : int32_t {
    kEnum = 14,
    kStruct = 15,
    kPointer = 17,
    kFixedArray = 18,
    kFunction = 19,
    kArray = 20,
    kDelegate = 21,
};

// The type of that name in the scope, its parents and outer scopes.
TypeInfo* FindType(TypeScope* scope, const String& name);
TypeInfo* FindGlobalType(const char* name);
// A new type owned by the scope.
TypeInfo* AddType(TypeScope* scope, int32_t kind, const String& name, int64_t size, int64_t alignment, int32_t flags);
void SetTarget(TypeInfo* type, TypeInfo* target);
TypeInfo* GetTarget(const TypeInfo* type);
void SetTargetName(TypeInfo* type, const String& name);
void AddEnumValue(TypeInfo* type, const String& item, int64_t value);
// The dynamic array asks function (with tag) to count, read and change its
// elements.
void SetArrayFunction(TypeInfo* type, ArrayFunction function, const void* tag);
String GetTypeName(const TypeInfo* type);

// A structure scope built apart; AddStructType hands it to a new struct
// type owned by the scope, DeleteStruct discards it.
StructInfo* NewStruct(const String& name, int64_t size, int64_t alignment, TypeScope* outer);
void DeleteStruct(StructInfo* structure);
TypeInfo* AddStructType(TypeScope* scope, StructInfo* structure, const String& name);
TypeScope* AsScope(StructInfo* structure);
void AddProperty(StructInfo* target, TypeInfo* type, const String& name, int32_t offset, int32_t flags,
                 const String* description, int32_t bits);

ClassInfo* FindClass(const String& name);
ClassInfo* NewClass(const String& name, const String& baseName, int64_t size, int64_t alignment, uint32_t classFlags);
StructInfo* AsStruct(ClassInfo* classInfo);
// The compiler's class hash (the heap tag), source position (line and column
// 0 without a file), group, the flags every instance receives and the
// callbacks that build and tear down an instance through the script class.
void SetScriptClassDetails(ClassInfo* classInfo, int32_t classHash, int32_t line, int32_t column, const String& file,
                           const String& group, uint32_t objectFlags, ConstructFunction construct, DestroyFunction destroy,
                           const void* tag);
bool AddClass(ClassInfo* classInfo);
void DeleteClass(ClassInfo* classInfo);
// Frees a class that the registry refused.
void DeleteUnregisteredClass(ClassInfo* classInfo);
TypeInfo* ClassType(ClassInfo* classInfo);
// False (with a warning per property) when the class repeats a saved
// property of a base.
bool CheckDuplicateProperties(ClassInfo* classInfo);

} // namespace ScriptReflection

// The reflection type for a script type (null when it has none), made in
// scope and remembered until the script classes are deleted.
TypeInfo* MapScriptType(TypeScope* scope, const struct DataType* type);
// One property per data member of type in target; false when a member's
// type has no reflection type (the other members are still added).
bool BindScriptMembers(StructInfo* target, TypeScope* lookup, const struct DataType* type);
