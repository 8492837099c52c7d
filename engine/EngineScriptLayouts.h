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
