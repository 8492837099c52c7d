// Helpers of the actor classes' type descriptions: a nested record becomes a
// struct type in the class scope, and an owned record (held by PooledPtr) is
// reflected as "ref<T>" so its fields are saved and edited as nested
// properties of the actor. Included by the DescribeType sources only.
#pragma once

#include "Core/Containers/PooledReference.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"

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

// The owner pointer has the reference's layout.
template<class T>
const ValueRef<T>* AsRef(const PooledPtr<T>* owner)
{
    static_assert(sizeof(PooledPtr<T>) == sizeof(ValueRef<T>));
    return reinterpret_cast<const ValueRef<T>*>(owner);
}

} // namespace Engine
