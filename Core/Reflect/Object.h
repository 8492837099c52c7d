// Core::Object: the base of every engine object that can be saved, referenced
// by name, edited in the property view or driven by scripts. An object knows
// its class through its method table (the word four places before the table
// is its ClassInfo), forms a tree through its outer pointer and its children,
// and is counted twice: the strong count keeps it alive, the weak count keeps
// its memory (all strong holders together own one weak reference).
//
// Objects come from the object heap through their class (ClassInfo::
// AllocateInstance) and start with strong 0 and weak 1: the first owner takes
// the first strong reference. At strong 0 the object is destroyed through its
// class (or the script class's destroy function); its memory goes back to the
// object heap when the weak count reaches 0 too.
//
// Reflected classes derive from Core::Object first (single inheritance, the
// object at offset 0) and name themselves with kClassName.
//
// Counts and the pending-destroy flag change atomically; every other field is
// changed by one thread at a time (engine code that shares an object between
// jobs takes the per-object spin lock).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RingQueue.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"

#include <cstdint>
#include <cstring>
#include <new>

class ClassInfo;

namespace Core {
class Object;
class Package;
} // namespace Core

// Object flag bits that the library itself sets or reads.
enum ObjectFlags : uint32_t {
    ObjectFlagDefault = 0x1,            // a class's default object
    ObjectFlagNoIndex = 0x8,            // pointers to it travel by name only
    ObjectFlagRuntime1 = 0x10000,       // run-time states cleared on load
    ObjectFlagRuntime2 = 0x20000,
    ObjectFlagRuntime3 = 0x08000000,
    ObjectFlagPendingDestroy = 0x10000000,
    ObjectFlagScriptInstance = 0x40000000,
    ObjectFlagMark = 0x80000000,        // the mark bit of tree walks
};

// A strong reference to a Core::Object (or derived) instance; reflected as
// "Ptr<Class>". One pointer; assignment references the new object first.
template<class T>
class ObjectPtr {
public:
    ObjectPtr() : object(nullptr) {}
    ObjectPtr(T* pointer) : object(pointer)
    {
        if (object)
            object->AddRef();
    }
    ObjectPtr(const ObjectPtr& other) : ObjectPtr(other.object) {}
    ~ObjectPtr()
    {
        if (object)
            object->Release();
    }
    ObjectPtr& operator=(const ObjectPtr& other)
    {
        Assign(other.object);
        return *this;
    }
    ObjectPtr& operator=(T* pointer)
    {
        Assign(pointer);
        return *this;
    }
    void Assign(T* pointer)
    {
        if (pointer == object)
            return;
        if (pointer)
            pointer->AddRef();
        T* old = object;
        object = pointer;
        if (old)
            old->Release();
    }
    T* Get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    bool operator==(const ObjectPtr& other) const { return object == other.object; }
    friend void swap(ObjectPtr& a, ObjectPtr& b)
    {
        T* held = a.object;
        a.object = b.object;
        b.object = held;
    }

private:
    T* object;
};

// A weak reference, reflected as "RefPtr<Class>": keeps the memory of the
// object, not the object. Only a live object is stored; holders test
// IsAlive (or use GetAlive) before use.
template<class T>
class WeakObjectPtr {
public:
    WeakObjectPtr() : object(nullptr) {}
    WeakObjectPtr(T* pointer) : object(nullptr) { Assign(pointer); }
    WeakObjectPtr(const WeakObjectPtr& other) : object(nullptr) { AssignObject(other.object); }
    ~WeakObjectPtr() { AssignObject(nullptr); }
    WeakObjectPtr& operator=(const WeakObjectPtr& other)
    {
        AssignObject(other.object);
        return *this;
    }
    WeakObjectPtr& operator=(T* pointer)
    {
        Assign(pointer);
        return *this;
    }
    void Assign(T* pointer) { AssignObject(pointer); }
    // The object while it is alive, else null.
    T* Get() const;
    // The held object whether alive or not, typed as the base: its memory
    // stays valid while this reference exists.
    Core::Object* GetRaw() const { return object; }
    bool operator==(const WeakObjectPtr& other) const { return object == other.object; }
    friend void swap(WeakObjectPtr& a, WeakObjectPtr& b)
    {
        Core::Object* held = a.object;
        a.object = b.object;
        b.object = held;
    }

private:
    // Works on the base type: a destroyed object is no longer a T.
    void AssignObject(Core::Object* pointer);

    Core::Object* object;
};

// Object references are one pointer each: arrays move them by a byte copy.
template<class T>
struct ArrayElementTraits<ObjectPtr<T>> {
    static constexpr bool kPlain = false;
    static void ConstructEmpty(ObjectPtr<T>* slot) { new (slot) ObjectPtr<T>(); }
    static void Relocate(ObjectPtr<T>* from, ObjectPtr<T>* to) { std::memcpy(static_cast<void*>(to), static_cast<void*>(from), sizeof *from); }
    static void Destroy(ObjectPtr<T>* element) { element->~ObjectPtr<T>(); }
};

template<class T>
struct ArrayElementTraits<WeakObjectPtr<T>> {
    static constexpr bool kPlain = false;
    static void ConstructEmpty(WeakObjectPtr<T>* slot) { new (slot) WeakObjectPtr<T>(); }
    static void Relocate(WeakObjectPtr<T>* from, WeakObjectPtr<T>* to) { std::memcpy(static_cast<void*>(to), static_cast<void*>(from), sizeof *from); }
    static void Destroy(WeakObjectPtr<T>* element) { element->~WeakObjectPtr<T>(); }
};

namespace Core {

class Object {
public:
    static constexpr const char* kClassName = "Core::Object";

    Object();
    // Slot 0: releases the children.
    virtual ~Object();
    // Slot 1: flags the object and counts it among the marked objects.
    virtual void MarkPendingDestroy();
    // Slot 2: runs after construction through the class; empty here.
    virtual void OnConstruct();
    // Slot 3: gives the name back to the package, detaches from the outer
    // and destroys the children, last first.
    virtual void Destroy();
    // Slot 4: runs before the native destructor; empty here.
    virtual void OnDestruct();

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int32_t AddRef();
    int32_t AddWeakRef();
    // At strong 0 destroys the object through its class, then drops the
    // weak reference the strong holders owned.
    int32_t Release();
    int32_t ReleaseWeak();
    // Hands a new object to a caller that takes its own reference: never
    // destroys.
    int32_t DropRef();
    bool IsAlive() const;

    ClassInfo* GetClass() const { return static_cast<ClassInfo*>(methodTable[-4]); }
    bool IsA(const ClassInfo* classInfo) const;
    bool IsAByName(Name id) const;
    bool IsAnyOf(const Array<Name>& ids) const;

    bool AddChild(Object* child);
    bool RemoveChild(Object* child);
    void RemoveNullChildren();
    Package* GetPackage() const;
    Object* GetRoot() const;
    void ClearMarks();
    void CollectMarked(Array<ObjectPtr<Object>>& out);
    bool IsNameUnused(Name candidate) const;

    void Lock() { lock.Lock(); }
    void Unlock() { lock.Unlock(); }

    static ClassInfo* StaticClass();
    // The class-init entry: registers (true) or deletes (false) the class.
    static void RegisterClass(bool registering);

    void** methodTable;
    int32_t strongCount;
    int32_t weakCount;
    Object* outer;
    Array<ObjectPtr<Object>> children;
    uint32_t flags;
    uint16_t reserved16;
    ByteSpinLock lock;
    uint8_t reserved8;
    Name name;
};

} // namespace Core

// The counts of an object that may already be destroyed (weak holders):
// they read only the raw counts, never the object's virtual table.
bool IsObjectAlive(const Core::Object* object);
int32_t ReleaseWeakObject(Core::Object* object);

template<class T>
T* WeakObjectPtr<T>::Get() const
{
    return object && IsObjectAlive(object) ? static_cast<T*>(object) : nullptr;
}

template<class T>
void WeakObjectPtr<T>::AssignObject(Core::Object* pointer)
{
    if (pointer == object)
        return;
    if (pointer && !IsObjectAlive(pointer))
        pointer = nullptr;
    if (pointer)
        pointer->AddWeakRef();
    Core::Object* old = object;
    object = pointer;
    if (old)
        ReleaseWeakObject(old);
}

// The flags new objects start with on the calling thread (0 normally, 1
// while a default object is being created).
uint32_t GetThreadDefaultObjectFlags();
void SetThreadDefaultObjectFlags(uint32_t flags);

// Live default objects and objects marked for destruction, process-wide.
int32_t GetDefaultObjectCount();
int32_t GetMarkedObjectCount();
void AddDefaultObjectCount(int32_t delta);

// Releases each non-null reference.
void ReleaseObjectRefs(Core::Object** references, int32_t count);

// A breadth-first walk over a tree of objects.
class ObjectQueue {
public:
    explicit ObjectQueue(Core::Object* root) { queue.Push(root); }
    bool IsEmpty() const { return queue.IsEmpty(); }
    // The front object; its children join the back of the queue.
    Core::Object* PopAndExpand();

private:
    RingQueue<Core::Object*> queue;
};

// Object pointers as reflected members.
template<class C>
struct ReflectType<ObjectPtr<C>> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out) { out.Append(String::Printf("Ptr<%s>", C::kClassName)); }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        return TypeInfoDetail::NewPointer(name, String::StringFromCStr(C::kClassName), TypeFlagStrongRef);
    }
    static TypeInfo* BuildPending() { return nullptr; }
};

template<class C>
struct ReflectType<WeakObjectPtr<C>> {
    static constexpr bool kBuilt = true;
    static void AppendName(String& out) { out.Append(String::Printf("RefPtr<%s>", C::kClassName)); }
    static TypeInfo* Build()
    {
        String name;
        AppendName(name);
        return TypeInfoDetail::NewPointer(name, String::StringFromCStr(C::kClassName), TypeFlagWeakRef);
    }
    static TypeInfo* BuildPending() { return nullptr; }
};
