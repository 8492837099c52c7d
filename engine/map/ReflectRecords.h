// Helpers for the type descriptions of the engine classes: the nested
// records an actor owns (described as struct types in the class's scope and
// reflected through the owner pointer as ref<T>) and the 4-byte enums whose
// items count up from 0. Start-up only, like every type registration.
#pragma once

#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/PooledReference.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"

#include <initializer_list>

namespace Engine {

template<class R>
StructInfo* NewRecord(ClassInfo* classInfo, const char* name)
{
    return new StructInfo(Name::FromCStr(name), nullptr, sizeof(R), alignof(R), classInfo);
}

inline void AddRecord(ClassInfo* classInfo, StructInfo* record)
{
    classInfo->AddType(TypeInfo::FromStruct(record, record->name, TypeStruct, 0));
}

// An owned record seen as a reference to a separately allocated value: the
// owner pointer, plain or pooled, has the reference's layout.
template<class T>
const ValueRef<T>* AsRef(const OwnPtr<T>* owner)
{
    static_assert(sizeof(OwnPtr<T>) == sizeof(ValueRef<T>));
    return reinterpret_cast<const ValueRef<T>*>(owner);
}

template<class T>
const ValueRef<T>* AsRef(const PooledPtr<T>* owner)
{
    static_assert(sizeof(PooledPtr<T>) == sizeof(ValueRef<T>));
    return reinterpret_cast<const ValueRef<T>*>(owner);
}

// A 4-byte enum in the class's scope with the items 0, 1, 2, ...
inline void AddCountingEnum(ClassInfo* classInfo, const char* name, std::initializer_list<const char*> items)
{
    TypeInfo* type = classInfo->AddBasicType(name, TypeEnum, 4, 4, 0);
    int64_t value = 0;
    for (const char* item : items)
        type->AddEnumValue(item, value++);
}

} // namespace Engine
