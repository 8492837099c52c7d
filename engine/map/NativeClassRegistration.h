// The registration body shared by every engine class of the class table:
// builds the class's ClassInfo, installs the create and destroy callbacks,
// describes the class's properties on a prototype instance and enters the
// descriptor in the class registry; the false case deletes it again.
//
// The class's descriptor pointer only ever holds a descriptor that the
// registry accepted: a class whose name is registered already (by another
// module or a second registration) is reported and its new descriptor freed
// without touching the registry, so unregistration never deletes a
// descriptor it does not own. Runs on the main thread at start-up and
// shutdown.
#pragma once

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"

#include <cstring>
#include <new>

namespace Engine {

template<class C>
using DescribeFunction = void (*)(C* prototype, ClassInfo* classInfo);

// Builds C in the new instance's memory and gives it the method table of
// the descriptor in *Slot.
template<class C, ClassInfo** Slot>
void ConstructNativeInstance(void* memory)
{
    C* object = new (memory) C();
    object->methodTable = (*Slot)->methodTable;
}

// Runs the instance's destructor in place; the registry frees the memory.
template<class C>
void DestructNativeInstance(Core::Object* object)
{
    static_cast<C*>(object)->~C();
}

template<class C, ClassInfo** Slot>
void RegisterNativeClass(bool registering, const char* baseName, uint32_t classFlags, DescribeFunction<C> describe)
{
    if (!registering) {
        delete *Slot;
        *Slot = nullptr;
        return;
    }
    uint64_t alignment = alignof(C) > 8 ? alignof(C) : 8;
    ClassInfo* classInfo = new ClassInfo(C::kClassName, baseName, sizeof(C), alignment, classFlags);
    classInfo->construct = ClassInfo::ConstructCallback::FromFunctionPointer(&ConstructNativeInstance<C, Slot>);
    classInfo->destroy = ClassInfo::DestroyCallback::FromFunctionPointer(&DestructNativeInstance<C>);
    if (describe) {
        alignas(C) unsigned char storage[sizeof(C)];
        std::memset(storage, 0, sizeof storage);
        // The prototype is a default instance: it draws no actor id and
        // stays out of the engine's actor tables.
        uint32_t threadFlags = GetThreadDefaultObjectFlags();
        SetThreadDefaultObjectFlags(threadFlags | ObjectFlagDefault);
        C* prototype = new (storage) C();
        SetThreadDefaultObjectFlags(threadFlags);
        describe(prototype, classInfo);
        prototype->~C();
    }
    if (!ClassRegistry::AddClass(classInfo)) {
        Log::PrintLevel(Log::LevelError, "error: class already registered: `%s' => native class not registered",
                        C::kClassName);
        ClassInfo::DeleteUnregistered(classInfo);
        return;
    }
    *Slot = classInfo;
}

} // namespace Engine
