/*
 * Builds class descriptors, keeps them in one global registry, and creates and destroys reflected
 * objects through them. A descriptor looks up its base while it is being constructed, so a base
 * must be added before the classes derived from it. Creation runs from the descriptor's heap block
 * through the construct callback to OnConstruct; destruction runs OnDestruct, the destroy callback
 * and, if asked, the heap free. ClassRegistry::Create has to come before AddClass and
 * ClassInit::RunAll, which use the registry without testing for null.
 */
#include "Core/Reflect/ClassInfo.h"

#include "Core/Base/FatalError.h"
#include "Core/Containers/HashKey.h"
#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/ObjHeap.h"
#include "Core/Reflect/Package.h"

static ClassRegistry* s_registry;

TypeScope* GetGlobalTypeScope()
{
    return s_registry ? s_registry->globalScope : nullptr;
}

// The text of a class name before its first '.' or ':', or the null name.
static Name NamespaceOfId(Name id)
{
    String text = id.ToString();
    // "game.Actor" gives "game"; a separator in first place gives the null name, as does a text
    // without one.
    for (int32_t i = 0; i < text.Length(); i++)
        if (text.At(i) == '.' || text.At(i) == ':')
            return i > 0 ? Name::FromCStr(text.Mid(0, i).CStr()) : Name();
    return Name();
}

// The 64-bit mix of the class id; its low 32 bits pick the object heap's pool.
static int32_t MixHeapTag(Name id)
{
    uint64_t x = id.value;
    x ^= x >> 15;
    x *= 0xDB91908Dull;
    x ^= x >> 16;
    x *= 0x6BE5BE6Full;
    x ^= x >> 17;
    // ObjHeap::Alloc shifts this tag left by 41 within 64 bits, so only its low 23 bits reach the
    // pool key.
    return int32_t(uint32_t(x));
}

ClassInfo::ClassInfo(const char* name, const char* base, uint64_t size, uint64_t alignment, uint32_t flags)
    : StructInfo(Name::FromCStr(name), base, size, alignment, nullptr), baseClass(nullptr), objectFlagMask(0),
      classFlags(flags), classType(nullptr), defaultObject(nullptr), pathCacheLock{0}, sourceInfo(nullptr)
{
    tableHeader[0] = this;
    tableHeader[1] = nullptr;
    tableHeader[2] = nullptr;
    tableHeader[3] = nullptr;
    tableHeader[4] = nullptr;
    // Counted back from here, word -4 is the ClassInfo, -2 the destroy function and -1 its marker,
    // the places Object::Release reads.
    methodTable = &tableHeader[4];
    classId = StructInfo::name;
    nameSpace = NamespaceOfId(classId);
    baseId = baseName;
    baseNameSpace = NamespaceOfId(baseId);
    heapTag = MixHeapTag(classId);
    defaultObjectLock.Init(true);
    pathCacheLock.Init();
    // A root class has a null base id. A base that is not registered also leaves baseClass null,
    // and IsA then knows only the class itself.
    if (!baseId.IsNull()) {
        baseClass = ClassRegistry::FindClass(baseId);
        parent = baseClass;
    }
    // The walk starts at this class, so a class counts as its own ancestor and IsA(itself) holds.
    for (const ClassInfo* at = this; at; at = at->baseClass)
        ancestorIds.Add(at->classId);
    Sort(ancestorIds, [](Name a, Name b) { return a.value < b.value; });
}

ClassInfo::~ClassInfo()
{
    // The default object was made with strong count 0 and is never released, so it is destroyed
    // directly, while the destroy callback still exists.
    if (defaultObject) {
        DestroyInstanceOfClass(defaultObject, false);
        defaultObject = nullptr;
        AddDefaultObjectCount(-1);
    }
    if (inRegistry && !ClassRegistry::RemoveClass(this))
        FatalError(String::Printf("Couldn't delete class %s", classId.ToString().CStr()).CStr(), 1);
    delete sourceInfo;
    delete classType;
    defaultObjectLock.Destroy();
}

void ClassInfo::DeleteUnregistered(ClassInfo* classInfo)
{
    if (!classInfo)
        return;
    // Otherwise the destructor would call RemoveClass, which refuses a descriptor that is not the
    // registered one, and end in FatalError.
    classInfo->inRegistry = false;
    delete classInfo;
}

Core::Object* ClassInfo::AllocateInstance()
{
    void* memory = ObjHeap::Alloc(ObjHeap::GetCounter(), size_t(size), size_t(alignment), heapTag);
    construct(memory);
    // The block's address is taken as the Core::Object address, so a class must have its Object
    // base at offset 0.
    Core::Object* object = static_cast<Core::Object*>(memory);
    // Object's constructor leaves methodTable null, so it can be set only after the construct
    // callback.
    object->methodTable = methodTable;
    // Or-ing keeps the flags that the constructor copied from the thread, such as
    // ObjectFlagDefault.
    object->flags |= objectFlagMask;
    return object;
}

void ClassInfo::DestroyInstance(Core::Object* object, bool onlyDestruct)
{
    object->GetClass()->DestroyInstanceOfClass(object, onlyDestruct);
}

void ClassInfo::DestroyInstanceOfClass(Core::Object* object, bool onlyDestruct)
{
    object->OnDestruct();
    destroy(object);
    // Object::Release passes onlyDestruct as true, because weak references may still need the
    // counts in this memory.
    if (!onlyDestruct)
        FreeObjectMemory(object);
}

void FreeObjectMemory(Core::Object* object)
{
    ObjHeap::Free(ObjHeap::GetCounter(), object);
}

bool ClassInfo::IsAByName(Name id) const
{
    // Finds the first id not below the wanted one. With values 3, 7, 9, looking for 8 ends at
    // index 2, which holds 9, so the answer is false; looking for 10 ends at 3, past the end,
    // hence the bounds test.
    int32_t low = 0;
    int32_t high = ancestorIds.Count();
    while (low < high) {
        int32_t middle = (low + high) >> 1;
        if (ancestorIds[middle].value < id.value)
            low = middle + 1;
        else
            high = middle;
    }
    return low < ancestorIds.Count() && ancestorIds[low] == id;
}

bool ClassInfo::IsA(const ClassInfo* other) const
{
    return other && IsAByName(other->classId);
}

TypeInfo* ClassInfo::GetClassType()
{
    // Built on first use and owned by the class, whose destructor deletes it.
    if (!classType) {
        classType = new TypeInfo(TypeClass, classId, 0, 0);
        classType->nameSpace = nameSpace;
    }
    return classType;
}

void ClassInfo::SetObjectClass(Core::Object* object)
{
    // Only the table changes: no constructor runs and objectFlagMask is not applied.
    object->methodTable = methodTable;
}

Core::Object* ClassInfo::GetDefaultObject()
{
    MutexLock lock(&defaultObjectLock);
    if (!defaultObject) {
        // Object's constructor copies the thread's flags, so objects created on this thread inside
        // the call are marked as default too. Restoring the saved value instead of 0 keeps the
        // mark for an outer GetDefaultObject still in progress.
        uint32_t saved = GetThreadDefaultObjectFlags();
        SetThreadDefaultObjectFlags(ObjectFlagDefault);
        defaultObject = ClassRegistry::CreateObjectOfClass(this);
        SetThreadDefaultObjectFlags(saved);
        AddDefaultObjectCount(1);
    }
    return defaultObject;
}

void ClassInfo::SetSourceInfo(const ClassSourceInfo& info)
{
    if (!sourceInfo)
        sourceInfo = new ClassSourceInfo;
    *sourceInfo = info;
    // Without a file, a line and column have no meaning.
    if (sourceInfo->file.IsEmpty()) {
        sourceInfo->column = 0;
        sourceInfo->line = 0;
    }
}

void ClassInfo::SetOwnDestroyFunction(DestroyFunction function)
{
    tableHeader[2] = reinterpret_cast<void*>(function);
    // A null function clears the marker too, which sends Release back to the destroy callback.
    tableHeader[3] = function ? reinterpret_cast<void*>(function) : nullptr;
}

bool ClassInfo::CheckDuplicateProperties(const ClassInfo* classInfo, const ClassInfo* reportClass)
{
    bool clean = true;
    // Checks the whole chain, not just the first class: for C derived from B derived from A, it
    // compares C with B and A, then B with A. A property that is transient on either side is
    // exempt.
    for (const ClassInfo* tested = classInfo; tested; tested = tested->baseClass) {
        for (const PropertyInfo* property : tested->properties) {
            if (property->flags & PropTransient)
                continue;
            for (const ClassInfo* base = tested->baseClass; base; base = base->baseClass) {
                PropertyInfo* const* found = base->propertyMap.FindValue(property->name);
                if (!found || ((*found)->flags & PropTransient))
                    continue;
                Log::Printf("warning: duplicate property `%s' in base class `%s' will break serialization of `%s'",
                            property->name.ToString().CStr(), base->classId.ToString().CStr(),
                            reportClass->classId.ToString().CStr());
                clean = false;
            }
        }
    }
    return clean;
}

// ---------------------------------------------------------------------------
// ClassRegistry

void ClassRegistry::Create()
{
    if (s_registry)
        return;
    s_registry = new ClassRegistry;
    s_registry->mutex.Init(true);
    s_registry->globalScope = new StructInfo(Name(), nullptr, 0, 0, nullptr);
}

void ClassRegistry::Shutdown()
{
    if (!s_registry)
        return;
    // Derived classes go first: a class's destructor only needs the registry.
    while (s_registry->classes.Count() > 0)
        delete s_registry->classes.Last();
    // Each class destructor removed its own entry, which ended the loop. The scope goes after them
    // because the root class has it as parent.
    delete s_registry->globalScope;
    s_registry->mutex.Destroy();
    delete s_registry;
    s_registry = nullptr;
}

ClassRegistry* ClassRegistry::Get()
{
    return s_registry;
}

bool ClassRegistry::AddClass(ClassInfo* classInfo)
{
    MutexLock lock(&s_registry->mutex);
    int32_t before = s_registry->classMap.Count();
    int32_t at = s_registry->classMap.FindOrAdd(classInfo->classId);
    // An unchanged count means the id was already there. The earlier class stays, and the caller
    // still owns the refused descriptor and must use DeleteUnregistered.
    if (s_registry->classMap.Count() == before)
        return false;
    s_registry->classMap.ValueAt(at) = classInfo;
    s_registry->classes.Add(classInfo);
    return true;
}

bool ClassRegistry::RemoveClass(ClassInfo* classInfo)
{
    if (!s_registry)
        return false;
    MutexLock lock(&s_registry->mutex);
    ClassInfo** found = s_registry->classMap.FindValue(classInfo->classId);
    // Comparing the pointer keeps a second descriptor with the same id from removing the
    // registered one.
    if (!found || *found != classInfo)
        return false;
    s_registry->classMap.Remove(classInfo->classId);
    // Shutdown deletes the last class first, so searching from the end finds it at once.
    for (int32_t i = s_registry->classes.Count() - 1; i >= 0; i--) {
        if (s_registry->classes[i] == classInfo) {
            s_registry->classes.RemoveAt(i);
            break;
        }
    }
    return true;
}

ClassInfo* ClassRegistry::FindClass(Name id)
{
    if (!s_registry)
        return nullptr;
    // The lock covers the lookup only; it does not keep the returned class from being deleted
    // later.
    MutexLock lock(&s_registry->mutex);
    ClassInfo** found = s_registry->classMap.FindValue(id);
    return found ? *found : nullptr;
}

Core::Object* ClassRegistry::CreateObjectOfClass(ClassInfo* classInfo)
{
    Core::Object* object = classInfo->AllocateInstance();
    // The method table is set by now, so unlike the C++ constructor this hook can ask the object
    // for its class.
    object->OnConstruct();
    return object;
}

Core::Object* ClassRegistry::CreateObject(Name id)
{
    ClassInfo* classInfo = FindClass(id);
    return classInfo ? CreateObjectOfClass(classInfo) : nullptr;
}

static int32_t ClassDepth(const ClassInfo* classInfo)
{
    // Counts the class itself, so a root has depth 1.
    int32_t depth = 0;
    for (; classInfo; classInfo = classInfo->baseClass)
        depth++;
    return depth;
}

void ClassRegistry::ListClassesSorted(Array<ClassInfo*>& out)
{
    MutexLock lock(&s_registry->mutex);
    struct Entry {
        int32_t depth;
        // Kept in the entry so that the text is not built again for every comparison.
        String id;
        ClassInfo* classInfo;
    };
    Array<Entry> entries;
    for (ClassInfo* classInfo : s_registry->classes)
        entries.Add(Entry{ClassDepth(classInfo), classInfo->classId.ToString(), classInfo});
    Sort(entries, [](const Entry& a, const Entry& b) {
        // A base is always less deep than its derived classes, so it comes before them in the
        // list.
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return String::Compare(a.id, b.id) < 0;
    });
    out.Resize(0);
    for (const Entry& entry : entries)
        out.Add(entry.classInfo);
}

// ---------------------------------------------------------------------------
// ClassInit

using RegisterFunction = void (*)(bool registering);

// A class must stand after its base here, because the ClassInfo constructor looks the base up.
static const RegisterFunction s_classInit[] = {
    &Core::Object::RegisterClass,
    &Core::Package::RegisterClass,
};

void ClassInit::RunAll()
{
    for (RegisterFunction function : s_classInit)
        function(true);
}

void ClassInit::ShutdownAll()
{
    // The cast makes the index signed, so it can pass below 0 and end the loop; two entries run as
    // 1, then 0.
    for (int32_t i = int32_t(sizeof s_classInit / sizeof s_classInit[0]) - 1; i >= 0; i--)
        s_classInit[i](false);
}
