// Classes of reflected objects and the registry that holds them.
//
// A ClassInfo is the StructInfo of a Core::Object class extended with its
// identity (class id, namespace, base class), construct and destroy
// callbacks, the sorted ids of all its ancestors for fast IsA tests, a lazily
// created default object that saving compares against, and a method-table
// header: four words (the ClassInfo, a reserved word, an optional destroy
// function, the marker that enables it) followed by the class's own empty
// method table. Every object points at a method table whose word four places
// before its start is the object's ClassInfo; script classes put their own
// table there, with the same header, and may supply a destroy function.
//
// ClassRegistry: the one global set of classes by id, with the global type
// scope. Its mutex guards the class array and map; a class's mutex guards
// its default object and its spin lock the property-path cache.
// ClassInit: the registration functions of Core's own classes, run in order
// at Core start-up and in reverse order at shutdown.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"

#include <cstdint>
#include <new>

namespace Core {
class Object;
}

// Where a script class was declared, for the editor's class browser.
struct ClassSourceInfo {
    int32_t column;
    int32_t line;
    String file;
};

class ClassInfo : public StructInfo {
public:
    using ConstructCallback = Delegate<void(void* memory)>;
    using DestroyCallback = Delegate<void(Core::Object* object)>;
    using DestroyFunction = void (*)(Core::Object* object);

    // Finds the base class in the registry (a base registered later is not
    // found) and collects the ancestor ids.
    ClassInfo(const char* name, const char* baseName, uint64_t size, uint64_t alignment, uint32_t classFlags);
    // Destroys the default object and unregisters the class; a class that is
    // not registered is fatal ("Couldn't delete class %s").
    ~ClassInfo() override;
    // Frees a descriptor that ClassRegistry::AddClass refused, leaving the
    // registry (and the class registered under that name) untouched.
    static void DeleteUnregistered(ClassInfo* classInfo);

    // A new instance with strong count 0 and OnConstruct not yet run.
    Core::Object* AllocateInstance();
    // OnDestruct, the destroy callback, and unless onlyDestruct the memory.
    static void DestroyInstance(Core::Object* object, bool onlyDestruct);
    void DestroyInstanceOfClass(Core::Object* object, bool onlyDestruct);

    bool IsA(const ClassInfo* other) const;
    bool IsAByName(Name id) const;
    TypeInfo* GetClassType();
    void SetObjectClass(Core::Object* object);
    // The default object, created on first use under the class's lock.
    Core::Object* GetDefaultObject();

    void SetMethodTable(void** table) { methodTable = table; }
    void SetObjectFlagMask(uint32_t mask) { objectFlagMask = mask; }
    void SetHeapTag(int32_t tag) { heapTag = tag; }
    void SetSourceInfo(const ClassSourceInfo& info);
    const ClassSourceInfo* GetSourceInfo() const { return sourceInfo; }
    bool IsScriptClass() const { return (objectFlagMask & 0x40000000u) != 0; }
    // The destroy function of the class's own table header (script classes
    // use their own tables).
    void SetOwnDestroyFunction(DestroyFunction function);

    // Serialisation (Core/Reflect/Serialize.h). SaveProperties writes the bases'
    // properties first. LoadInstance gives the loaded object with strong
    // count 0 (the caller takes its reference), or null with true when the
    // instance was skipped.
    static bool SaveProperties(const ClassInfo* classInfo, const Core::Object* object, const Core::Object* defaultObject,
                               Stream* stream);
    static bool SaveInstance(ClassInfo* classInfo, Core::Object* object, Stream* stream, const char* className);
    static bool LoadInstance(Core::Object*& out, Stream* stream, bool skip);

    // The member at a dotted path ("a.b.c") and its type, or null.
    static void* FindPropertyByPath(ClassInfo* classInfo, void* object, Name path, TypeInfo** type);

    // Warns about own properties that a base class also has; false when any.
    static bool CheckDuplicateProperties(const ClassInfo* classInfo, const ClassInfo* reportClass);

    // Builds a ClassInfo for a C++ class C: the callbacks construct C in
    // place and run its destructor.
    template<class C>
    static ClassInfo* Make(const char* baseName, uint32_t classFlags);

    void* tableHeader[5];  // ClassInfo, reserved, destroy function, marker, own table
    ConstructCallback construct;
    DestroyCallback destroy;
    ClassInfo* baseClass;
    void** methodTable;
    Name nameSpace;
    Name classId;
    Name baseNameSpace;
    Name baseId;
    Name group;
    StackArray<Name, 16> ancestorIds; // sorted ascending by value
    uint32_t objectFlagMask;
    uint32_t classFlags;
    int32_t heapTag;
    TypeInfo* classType;
    Core::Object* defaultObject;
    Mutex defaultObjectLock;
    SpinLock pathCacheLock;                   // guards pathCache
    HashMap<Name, Array<Name>> pathCache;     // dotted path -> components
    ClassSourceInfo* sourceInfo;
    bool inRegistry = true;                   // false: never added, deleting skips the registry

private:
    template<class C>
    static void ConstructNative(void* memory)
    {
        new (memory) C();
    }
    template<class C>
    static void DestroyNative(Core::Object* object)
    {
        static_cast<C*>(object)->~C();
    }
};

template<class C>
ClassInfo* ClassInfo::Make(const char* baseName, uint32_t flags)
{
    ClassInfo* classInfo = new ClassInfo(C::kClassName, baseName, sizeof(C), alignof(C) > 8 ? alignof(C) : 8, flags);
    classInfo->construct = ConstructCallback::FromFunctionPointer(&ConstructNative<C>);
    classInfo->destroy = DestroyCallback::FromFunctionPointer(&DestroyNative<C>);
    return classInfo;
}

// Returns the object's memory to the object heap.
void FreeObjectMemory(Core::Object* object);

class ClassRegistry {
public:
    static void Create();
    static void Shutdown();
    static ClassRegistry* Get();

    // False when a class with that id is registered already.
    static bool AddClass(ClassInfo* classInfo);
    static ClassInfo* FindClass(Name id);
    // The class's instance after OnConstruct (strong count 0), or null.
    static Core::Object* CreateObject(Name id);
    static Core::Object* CreateObjectOfClass(ClassInfo* classInfo);
    // Every class by depth, then by the text of the id.
    static void ListClassesSorted(Array<ClassInfo*>& out);
    // Removes the class; false when it was not registered.
    static bool RemoveClass(ClassInfo* classInfo);

    Mutex mutex;                          // guards classes and classMap
    Array<ClassInfo*> classes;
    HashMap<Name, ClassInfo*> classMap;
    StructInfo* globalScope;
};

namespace ClassInit {
void RunAll();
void ShutdownAll();
} // namespace ClassInit
