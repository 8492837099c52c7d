// Hand-built type descriptors for the code generation tests: structs,
// classes with virtual tables in the globals area, pointers and arrays,
// registered in one program that owns them.
#pragma once

#include "script/compiler/CompileContext.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

struct MemberDesc {
    const char* name;
    TypeRef type;
    int32_t offset;
};

class TypeKit {
public:
    explicit TypeKit(ScriptProgram& target) : program(target) {}

    DataType* Kind(int32_t kind) { return program.BuiltinType(kind); }

    DataType* Record(int32_t kind, const char* name, std::initializer_list<MemberDesc> members, int32_t size,
                     int32_t alignment = 8)
    {
        DataType* type = DataType::New();
        type->kind = kind;
        type->name = String::StringFromCStr(name);
        type->size = size;
        type->alignment = alignment;
        for (const MemberDesc& desc : members) {
            TypeMember member;
            member.name = String::StringFromCStr(desc.name);
            member.type = desc.type;
            member.offset = desc.offset;
            type->members.Add(member);
        }
        return program.AddType(type);
    }

    DataType* Struct(const char* name, std::initializer_list<MemberDesc> members, int32_t size, int32_t alignment = 8)
    {
        return Record(Kind_Struct, name, members, size, alignment);
    }

    // A class of header size with its virtual table of one slot (the
    // destructor) at tableOffset; the word before the slot holds the class.
    DataType* Class(const char* name, DataType* base, int32_t tableOffset)
    {
        DataType* type = Record(Kind_Class, name, {}, 24);
        if (base)
            type->base = TypeRef(base);
        type->className = Name::FromCStr(name);
        type->virtualTableOffset = tableOffset;
        program.BindClassName(type->className, type);
        type->BuildAncestorList();
        return type;
    }

    DataType* Pointer(int32_t kind, DataType* target)
    {
        DataType* type = DataType::New();
        type->kind = kind;
        type->element = TypeRef(target);
        type->size = 8;
        type->alignment = 8;
        return program.AddType(type);
    }

    DataType* Array(int32_t kind, TypeRef element, int32_t count = 0)
    {
        DataType* type = DataType::New();
        type->kind = kind;
        type->element = element;
        type->elementCount = count;
        type->alignment = element.Align() > 0 ? element.Align() : 8;
        type->size = kind == Kind_StaticArray ? element.Size() * count : 16;
        return program.AddType(type);
    }

    // Fills the class's table once its destructor exists; call after all
    // code is emitted, since the table holds code addresses.
    void FillTable(DataType* type)
    {
        ASSERT_GE(type->virtualTableOffset, 8);
        ASSERT_LE(type->virtualTableOffset + 8, program.data.globals.count);
        uint8_t* table = program.data.globals.data + type->virtualTableOffset;
        uint64_t descriptor = uint64_t(uintptr_t(type));
        uint64_t destructor = uint64_t(uintptr_t(program.code.data + type->destructorEntry));
        memcpy(table - 8, &descriptor, 8);
        memcpy(table, &destructor, 8);
    }

    ScriptProgram& program;
};

// The reference count of a String's shared buffer; 0 for the empty string.
inline int32_t StringRefs(const String& text)
{
    StringBuffer* buffer;
    memcpy(&buffer, &text, sizeof(buffer));
    return buffer ? __atomic_load_n(&buffer->refCount, __ATOMIC_ACQUIRE) : 0;
}

// Collects a compile context's messages.
struct MessageLog {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<int32_t> warningNumbers;

    static void Error(void* user, const String& message, const SourcePosition*, int32_t)
    {
        static_cast<MessageLog*>(user)->errors.push_back(message.CStr());
    }
    static void Warning(void* user, const String& message, const SourcePosition*, int32_t number)
    {
        static_cast<MessageLog*>(user)->warnings.push_back(message.CStr());
        static_cast<MessageLog*>(user)->warningNumbers.push_back(number);
    }
    void Attach(CompileContext& context) { context.SetReporters(&MessageLog::Error, &MessageLog::Warning, this); }
};
