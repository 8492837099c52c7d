/*
 * Implements the two reference counts of reflected objects and the tree they form. The strong
 * count decides how long the object stays constructed, the weak count how long its memory stays. A
 * parent holds its children by strong references while outer is a plain back pointer, so AddChild,
 * RemoveChild and Destroy must change both sides together. Object's own descriptor is registered
 * here as well.
 */
#include "Core/Reflect/Object.h"

#include "Core/Base/Atomic.h"
#include "Core/Base/FatalError.h"
#include "Core/Locks/SpinPause.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"

static thread_local uint32_t t_defaultObjectFlags;
static int32_t s_defaultObjects;
static int32_t s_markedObjects;
static ClassInfo* s_objectClass;

uint32_t GetThreadDefaultObjectFlags() { return t_defaultObjectFlags; }
void SetThreadDefaultObjectFlags(uint32_t flags) { t_defaultObjectFlags = flags; }
int32_t GetDefaultObjectCount() { return AtomicLoad(s_defaultObjects); }
int32_t GetMarkedObjectCount() { return AtomicLoad(s_markedObjects); }
void AddDefaultObjectCount(int32_t delta) { std::atomic_ref(s_defaultObjects).fetch_add(delta, std::memory_order_seq_cst); }

void ReleaseObjectRefs(Core::Object** references, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (references[i])
            references[i]->Release();
}

Core::Object* ObjectQueue::PopAndExpand()
{
    // The queue must not be empty. Children go to the back, which gives breadth-first order; null
    // children are queued too, so a null result does not mean the end.
    Core::Object* object = queue.Front();
    queue.Pop();
    if (object)
        for (const ObjectPtr<Core::Object>& child : object->children)
            queue.Push(child.Get());
    return object;
}

namespace Core {

Object::Object()
    : methodTable(nullptr), strongCount(0), weakCount(1), outer(nullptr), flags(t_defaultObjectFlags), reserved16(0),
      lock{0}, reserved8(0)
{
}

Object::~Object() {}

void Object::OnConstruct() {}

void Object::OnDestruct() {}

void Object::MarkPendingDestroy()
{
    std::atomic_ref(flags).fetch_or(uint32_t(ObjectFlagPendingDestroy), std::memory_order_seq_cst);
    std::atomic_ref(s_markedObjects).fetch_add(1, std::memory_order_seq_cst);
}

int32_t Object::AddRef() { return AtomicIncrement(&strongCount); }

int32_t Object::AddWeakRef() { return AtomicIncrement(&weakCount); }

// Unlike Release, reaching 0 here destroys nothing.
int32_t Object::DropRef() { return AtomicDecrement(&strongCount); }

bool Object::IsAlive() const { return IsObjectAlive(this); }

// Drops one weak reference of an object that may already be destroyed, so it
// touches only the raw counts; frees the memory at the last one.
static int32_t DropWeakCounts(Object* object, int32_t* weak, int32_t* strong)
{
    int32_t left = AtomicDecrement(weak);
    // With one strong and one weak reference the weak count is 2: Release destructs and leaves 1,
    // so the memory stays until ReleaseWeak brings it to 0.
    if (left == 0 && AtomicLoad(*strong) == 0)
        FreeObjectMemory(object);
    return left;
}

int32_t Object::Release()
{
    // Taken before the destructor runs, so that afterwards only the raw counts are touched.
    int32_t* strong = &strongCount;
    int32_t* weak = &weakCount;
    int32_t left = AtomicDecrement(strong);
    if (left == 0) {
        void** table = methodTable;
        // A set marker means the table brings its own destroy function; otherwise the class's
        // callback destructs the object and leaves its memory.
        if (table[-1])
            reinterpret_cast<ClassInfo::DestroyFunction>(table[-2])(this);
        else
            ClassInfo::DestroyInstance(this, true);
        // Dropped only after destruction, so weak references released meanwhile cannot free the
        // memory under the destructor.
        DropWeakCounts(this, weak, strong);
    }
    return left;
}

int32_t Object::ReleaseWeak()
{
    return ReleaseWeakObject(this);
}

bool Object::IsA(const ClassInfo* classInfo) const { return GetClass()->IsA(classInfo); }

bool Object::IsAByName(Name id) const { return GetClass()->IsAByName(id); }

bool Object::IsAnyOf(const Array<Name>& ids) const
{
    for (Name id : ids)
        if (IsAByName(id))
            return true;
    return false;
}

Object* Object::GetRoot() const
{
    const Object* at = this;
    while (at->outer)
        at = at->outer;
    return const_cast<Object*>(at);
}

Package* Object::GetPackage() const
{
    Object* root = GetRoot();
    ClassInfo* packageClass = Package::StaticClass();
    return packageClass && root->IsA(packageClass) ? static_cast<Package*>(root) : nullptr;
}

void Object::Destroy()
{
    // The name is given back first, while the outer chain still leads to the package; RemoveChild
    // below cuts it.
    if (!name.IsNull())
        if (Package* package = GetPackage())
            package->ReleaseName(name);
    // The parent's reference may be the last one, so this one keeps the object alive until the end
    // of the method.
    AddRef();
    if (outer)
        outer->RemoveChild(this);
    while (children.Count() > 0) {
        // Holds the child through its own Destroy, which normally takes it out of this array.
        ObjectPtr<Object> last = children.Last();
        if (!last) {
            children.Resize(children.Count() - 1);
            continue;
        }
        last->Destroy();
        // A child whose outer was not this object stays in the array.
        if (children.Count() > 0 && children.Last().Get() == last.Get()) {
            // Removing it here lets the loop reach its end.
            last->outer = nullptr;
            children.Resize(children.Count() - 1);
        }
    }
    // Destructs the object if nobody else holds it; otherwise it lives on without parent or
    // children.
    Release();
}

bool Object::AddChild(Object* child)
{
    if (child->outer == this)
        return true;
    // The old parent may hold the only reference, and RemoveChild would then destroy the child
    // before it is added here. The child must not be null, nor this object or one of its
    // ancestors, since GetRoot would never end on a cycle.
    ObjectPtr<Object> hold(child);
    if (child->outer)
        child->outer->RemoveChild(child);
    children.Add(hold);
    child->outer = this;
    return true;
}

bool Object::RemoveChild(Object* child)
{
    if (!child || child->outer != this)
        return false;
    for (int32_t i = children.Count() - 1; i >= 0; i--) {
        if (children[i].Get() == child) {
            // Cleared before RemoveAt, which drops the parent's reference and may destroy the
            // child.
            child->outer = nullptr;
            children.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void Object::RemoveNullChildren()
{
    int32_t kept = 0;
    for (int32_t i = 0; i < children.Count(); i++) {
        if (!children[i])
            continue;
        // Swapping keeps the order and moves nulls to the tail: a, null, b becomes a, b, null, and
        // the array is cut to 2.
        if (kept != i)
            swap(children[kept], children[i]);
        kept++;
    }
    // Has to come before the recursion, which does not test for null.
    children.Resize(kept);
    for (ObjectPtr<Object>& child : children)
        child->RemoveNullChildren();
}

void Object::ClearMarks()
{
    flags &= ~uint32_t(ObjectFlagMark);
    for (ObjectPtr<Object>& child : children)
        if (child)
            child->ClearMarks();
}

void Object::CollectMarked(Array<ObjectPtr<Object>>& out)
{
    // Adds to what out already holds, parents before their children; the search goes on below a
    // marked object.
    if (flags & ObjectFlagMark)
        out.Add(ObjectPtr<Object>(this));
    for (ObjectPtr<Object>& child : children)
        if (child)
            child->CollectMarked(out);
}

bool Object::IsNameUnused(Name candidate) const
{
    if (candidate.IsNull())
        return false;
    for (const ObjectPtr<Object>& child : children) {
        if (!child)
            continue;
        // Looks through all descendants but not at this object's own name.
        if (child->name == candidate || !child->IsNameUnused(candidate))
            return false;
    }
    return true;
}

ClassInfo* Object::StaticClass() { return s_objectClass; }

void Object::RegisterClass(bool registering)
{
    if (!registering) {
        // The destructor also takes the class out of the registry, so classes derived from Object
        // must be gone by now.
        delete s_objectClass;
        s_objectClass = nullptr;
        return;
    }
    ClassInfo* classInfo = ClassInfo::Make<Object>(nullptr, 0);
    TypeScope* global = GetGlobalTypeScope();
    classInfo->parent = global;
    global->RegisterBasicTypes();
    // Exists only to give AddProperty real member addresses beside the object's own; it is never
    // reference counted.
    Object sample;
    AddProperty(classInfo, &sample, &sample.flags, "flags", 0);
    AddProperty(classInfo, &sample, &sample.name, "name", PropEditable);
    s_objectClass = classInfo;
    if (!ClassRegistry::AddClass(classInfo))
        FatalError("couldn't add Object class", 1);
}

} // namespace Core

// A destroyed object's virtual table is gone; the sanitizer's type check
// would reject even reading its counts.
__attribute__((no_sanitize("vptr"))) bool IsObjectAlive(const Core::Object* object)
{
    // The caller needs a weak reference, or another guarantee that the memory is still there.
    return AtomicLoad(object->strongCount) != 0;
}

__attribute__((no_sanitize("vptr"))) int32_t ReleaseWeakObject(Core::Object* object)
{
    return Core::DropWeakCounts(object, &object->weakCount, &object->strongCount);
}
