/*
 * Checks the object system from the class registry up to packages: ancestry and class lookup,
 * strong and weak counting, destruction, the tree of outer and children, and the numbers a package
 * hands out for names. The tests work on classes the fixture provides, such as Test::Thing, and on
 * small local classes they register themselves and delete again. Memory is followed through the
 * object heap's counter, native destruction through g_destroyed.
 */
#include "ReflectionFixture.h"

#include "Core/Reflect/ValueText.h"

using namespace ReflectionTest;

namespace {

class ObjectTest : public ReflectionFixture {};

// Serves as the base that Early names but that is registered after it.
class Late : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Late";
};

class Early : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Early";
};

// Counts native destructions of its instances.
int g_destroyed;
class Counted : public Core::Object {
public:
    static constexpr const char* kClassName = "Test::Counted";
    ~Counted() override { g_destroyed++; }
};

// Derives from Thing and registers its one field under property names meant to clash with Thing's
// own.
class Dup : public Thing {
public:
    static constexpr const char* kClassName = "Test::Dup";
    int32_t again;
};

TEST_F(ObjectTest, ClassesKnowTheirAncestors)
{
    EXPECT_TRUE(thingClass->IsA(Core::Object::StaticClass()));
    EXPECT_TRUE(thingClass->IsAByName(N("Test::Thing")));
    EXPECT_FALSE(thingClass->IsA(otherClass));
    EXPECT_EQ(thingClass->nameSpace, N("Test"));
    EXPECT_EQ(thingClass->baseClass, Core::Object::StaticClass());
    EXPECT_EQ(ClassRegistry::FindClass(N("Test::Thing")), thingClass);
    EXPECT_EQ(ClassRegistry::FindClass(N("Test::Nothing")), nullptr);
    EXPECT_EQ(ClassRegistry::CreateObject(N("Test::Nothing")), nullptr);
    EXPECT_TRUE(Core::Package::StaticClass()->IsA(Core::Object::StaticClass()));

    // A class whose base is registered after it has no base.
    ClassInfo* early = ClassInfo::Make<Early>("Test::Late", 0);
    ASSERT_TRUE(ClassRegistry::AddClass(early));
    ClassInfo* late = ClassInfo::Make<Late>(Core::Object::kClassName, 0);
    ASSERT_TRUE(ClassRegistry::AddClass(late));
    // The base is looked up when a class is added and is not filled in later, so Early keeps its
    // single ancestor entry even though Late is now known.
    EXPECT_EQ(early->baseClass, nullptr);
    EXPECT_EQ(early->ancestorIds.Count(), 1);
    EXPECT_FALSE(early->IsA(late));
    // A second class with the same id is refused.
    ClassInfo* twin = ClassInfo::Make<Late>(Core::Object::kClassName, 0);
    EXPECT_FALSE(ClassRegistry::AddClass(twin));
    ASSERT_TRUE(ClassRegistry::RemoveClass(late));
    ASSERT_TRUE(ClassRegistry::AddClass(twin));
    ASSERT_TRUE(ClassRegistry::AddClass(late) == false);
    // Deleting a class also takes it out of the registry: its id is free again, and the next
    // AddClass succeeds.
    delete twin;
    ASSERT_TRUE(ClassRegistry::AddClass(late));
    delete late;
    delete early;
}

TEST_F(ObjectTest, ClassesListByDepthThenId)
{
    Array<ClassInfo*> classes;
    ClassRegistry::ListClassesSorted(classes);
    ASSERT_EQ(classes.Count(), 4);
    const char* expected[] = {"Core::Object", "Core::Package", "Test::Other", "Test::Thing"};
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(classes[i]->classId, N(expected[i])) << i;
}

TEST_F(ObjectTest, StrongAndWeakCounts)
{
    ClassInfo* counted = ClassInfo::Make<Counted>(Core::Object::kClassName, 0);
    ASSERT_TRUE(ClassRegistry::AddClass(counted));
    // This counter follows memory, not living objects. It stays one higher while a weak holder
    // keeps the block of a destroyed object, and falls back when that holder goes.
    int32_t live = *ObjHeap::GetCounter();
    g_destroyed = 0;
    Core::Object* object = ClassRegistry::CreateObject(N("Test::Counted"));
    // A new object has no strong holder yet but starts with a weak count of one.
    EXPECT_EQ(object->strongCount, 0);
    EXPECT_EQ(object->weakCount, 1);
    EXPECT_EQ(*ObjHeap::GetCounter(), live + 1);
    {
        WeakObjectPtr<Counted> weak;
        {
            // Takes the object from strong count 0 to 1. The end of this inner block drops it to 0
            // again while weak is still in scope.
            ObjectPtr<Counted> strong(static_cast<Counted*>(object));
            weak = strong.Get();
            EXPECT_EQ(weak.Get(), strong.Get());
        }
        // Destroyed at once; the memory stays for the weak holder.
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_EQ(weak.Get(), nullptr);
        // GetRaw hands out the stored pointer even for a dead object. Looking at it is allowed
        // here because the weak holder still keeps the memory.
        EXPECT_FALSE(IsObjectAlive(weak.GetRaw()));
        EXPECT_EQ(*ObjHeap::GetCounter(), live + 1);
        // A dead object is not stored by a weak assignment.
        WeakObjectPtr<Core::Object> other;
        other = weak.GetRaw();
        EXPECT_EQ(other.GetRaw(), nullptr);
    }
    EXPECT_EQ(*ObjHeap::GetCounter(), live);
    delete counted;
}

TEST_F(ObjectTest, ScriptDestroyFunctionReplacesTheClassDestruction)
{
    // Static, so that the lambda can count without capturing anything. It is reset below because
    // it would keep its value if the test ran again in the same process.
    static int calls;
    calls = 0;
    ClassInfo* counted = ClassInfo::Make<Counted>(Core::Object::kClassName, 0);
    ASSERT_TRUE(ClassRegistry::AddClass(counted));
    counted->SetOwnDestroyFunction([](Core::Object* object) {
        calls++;
        // The own function runs in place of the class's destruction, so it has to call that
        // itself. Without this line g_destroyed would stay 0.
        ClassInfo::DestroyInstance(object, true);
    });
    g_destroyed = 0;
    ObjectPtr<Core::Object> object(ClassRegistry::CreateObject(N("Test::Counted")));
    object = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_destroyed, 1);
    delete counted;
}

TEST_F(ObjectTest, TreeOperations)
{
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(N("Core::Package"))));
    Thing* a = NewThing(package.Get());
    Thing* b = NewThing(package.Get());
    Thing* c = NewThing(package.Get());
    EXPECT_EQ(a->name, N("Test::Thing0"));
    EXPECT_EQ(c->name, N("Test::Thing2"));
    EXPECT_EQ(a->GetPackage(), package.Get());
    EXPECT_FALSE(package->IsNameUnused(N("Test::Thing1")));
    EXPECT_TRUE(package->IsNameUnused(N("Test::Thing7")));
    // The empty name counts as used, so it can't be given to an object.
    EXPECT_FALSE(package->IsNameUnused(Name()));

    // Moving b below a.
    EXPECT_TRUE(a->AddChild(b));
    EXPECT_EQ(b->outer, a);
    EXPECT_EQ(package->children.Count(), 2);
    EXPECT_EQ(b->GetPackage(), package.Get());
    // The check looks at what lies below the object, not at the object itself: a holds only b, so
    // a's own name is unused there.
    EXPECT_TRUE(a->IsNameUnused(a->name));

    // Breadth-first walk.
    ObjectQueue queue(package.Get());
    std::vector<Core::Object*> order;
    while (!queue.IsEmpty())
        order.push_back(queue.PopAndExpand());
    // b now lies one level deeper, so it comes after c. A depth-first walk would give b before c.
    EXPECT_EQ(order, (std::vector<Core::Object*>{package.Get(), a, c, b}));

    b->flags |= ObjectFlagMark;
    package->flags |= ObjectFlagMark;
    Array<ObjectPtr<Core::Object>> marked;
    package->CollectMarked(marked);
    // a lies between the two marked objects and is not marked itself, which must not stop the walk
    // from reaching b.
    ASSERT_EQ(marked.Count(), 2);
    EXPECT_EQ(marked[0].Get(), package.Get());
    package->ClearMarks();
    EXPECT_EQ(b->flags & ObjectFlagMark, 0u);
    // The array holds strong pointers. They are dropped here so that they don't keep b alive
    // through its Destroy below.
    marked.Clear();

    package->children.Add(ObjectPtr<Core::Object>());
    package->RemoveNullChildren();
    EXPECT_EQ(package->children.Count(), 2);

    // Destroying gives the names back: the next Thing is Test::Thing1 again.
    b->Destroy();
    EXPECT_EQ(a->children.Count(), 0);
    // Three names were given out, so the next new number would be 3. The returned 1 is used first.
    EXPECT_EQ(NewThing(package.Get())->name, N("Test::Thing1"));

    // Destroy on a parent with three children detaches them all.
    ObjectPtr<Thing> keep[3];
    // The strong pointers let the children outlive their parent, so that their outer can be
    // examined afterwards.
    for (ObjectPtr<Thing>& child : keep) {
        child = static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing")));
        a->AddChild(child.Get());
    }
    a->Destroy();
    EXPECT_EQ(a == nullptr, false);
    for (ObjectPtr<Thing>& child : keep)
        EXPECT_EQ(child->outer, nullptr);
    package->Destroy();
    EXPECT_EQ(package->children.Count(), 0);
}

TEST_F(ObjectTest, PackageNumbering)
{
    ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(N("Core::Package"))));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light0"));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light1"));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light2"));
    // Releasing the last one lowers the next number; another goes to the list.
    EXPECT_TRUE(package->ReleaseName(N("Light2")));
    EXPECT_TRUE(package->ReleaseName(N("Light0")));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light0"));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light2"));
    // These three are refused: a name without a number, a number of a base name the package has no
    // record for, and the empty name.
    EXPECT_FALSE(package->ReleaseName(N("Light")));
    EXPECT_FALSE(package->ReleaseName(N("Lamp3")));
    EXPECT_FALSE(package->ReleaseName(Name()));

    // Reserving Light5 with next number 3 lists Light3 and Light4.
    package->ReserveName(N("Light5"));
    // The number released last is taken first, so 4 comes before 3. With the list empty the count
    // goes on after the reserved 5.
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light4"));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light3"));
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light6"));
    package->ReserveName(N("Lamp9")); // no record: nothing happens
    EXPECT_EQ(package->MakeUniqueName(N("Lamp")), N("Lamp0"));

    // A far name moves the next number without listing the gap.
    package->ReserveName(N("Light999999999"));
    // Listing every number from 7 to 999999998 would fill memory, so the gap is given up. Light
    // was the first base name used and has record 0.
    EXPECT_LT(package->numbering[0].released.Count(), 10);
    EXPECT_EQ(package->MakeUniqueName(N("Light")), N("Light1000000000"));
    // A negative number means no suffix.
    EXPECT_EQ(MakeNumberedName(N("Light"), -1), N("Light"));
}

TEST_F(ObjectTest, DuplicatePropertiesAreReported)
{
    ClassInfo* dup = ClassInfo::Make<Dup>(Thing::kClassName, 0);
    Dup sample;
    // The same field is registered under two names, one for each clash to be tried.
    AddProperty(dup, &sample, &sample.again, "intValue", 0);
    AddProperty(dup, &sample, &sample.again, "transientValue", 0);
    ASSERT_TRUE(ClassRegistry::AddClass(dup));
    LogCapture log;
    EXPECT_FALSE(ClassInfo::CheckDuplicateProperties(dup, dup));
    EXPECT_TRUE(log.Contains("warning: duplicate property `intValue' in base class `Test::Thing' will break serialization of `Test::Dup'"));
    // A clash on transientValue is not reported; only the one on intValue is.
    EXPECT_FALSE(log.Contains("transientValue"));
    EXPECT_TRUE(ClassInfo::CheckDuplicateProperties(thingClass, thingClass));
    delete dup;
}

TEST_F(ObjectTest, DefaultObjectCarriesTheDefaultFlag)
{
    // The count is taken first because the default object is made on the first request. The two
    // requests below must raise it by one, not two.
    int32_t before = GetDefaultObjectCount();
    Core::Object* first = thingClass->GetDefaultObject();
    EXPECT_EQ(thingClass->GetDefaultObject(), first);
    EXPECT_EQ(first->flags & ObjectFlagDefault, ObjectFlagDefault);
    EXPECT_EQ(GetDefaultObjectCount(), before + 1);
    ObjectPtr<Core::Object> normal(ClassRegistry::CreateObject(N("Test::Thing")));
    EXPECT_EQ(normal->flags & ObjectFlagDefault, 0u);
}

} // namespace
