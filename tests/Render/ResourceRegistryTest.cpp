/*
 * Checks how resources are registered, reported, owned and destroyed, then a few render helpers:
 * texture formats, vertex layouts and the view frustum. Test resources, shaders and programs
 * append their names to one static list as they die, and the tests compare that list with the
 * expected order. The fixture empties the list before each of its tests and keeps Core running
 * around the body, which log capture needs. Listener tests also use a static map from address to
 * name, filled when a resource is made.
 */
#include "Geom/Frustum.h"
#include "Render/RenderResources.h"
#include "Render/ResourceRegistry.h"
#include "Render/VertexLayout.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Render/LogMessages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Names of destroyed resources, in destruction order.
static std::vector<std::string> s_destroyed;

// A resource kind of the tests' own: a name, a size and an optional file.
class TestResource : public Resource {
public:
    TestResource(const char* resourceName, uint64_t bytes) : Resource("test kind"), name(resourceName)
    {
        SetMemorySize(bytes);
    }
    // The derived destructor runs before the base one, so a parent's name is recorded before the
    // base part deletes its owned children.
    ~TestResource() override { s_destroyed.push_back(name); }
    void GetDescription(String& out) const override { out = String::StringFromCStr(name.c_str()); }

    std::string name;
};

// Names by address: listeners see a resource whose own part is already gone.
static std::map<const Resource*, std::string> s_names;

// Records what every listener saw, tagged with the listener's number.
struct ListenerLog {
    std::vector<std::string> seen;
    // The pointer serves only as a map key and is not followed, since the resource is already half
    // destroyed when listeners are called.
    static void First(ListenerLog* log, Resource* r) { log->seen.push_back("1:" + s_names[r]); }
    static void Second(ListenerLog* log, Resource* r) { log->seen.push_back("2:" + s_names[r]); }
};

class ResourceTest : public ::testing::Test {
protected:
    // The list is static and would otherwise carry names over from the previous test.
    void SetUp() override { s_destroyed.clear(); }

    // Makes a heap resource and registers it. The test deletes it, or leaves it to the registry's
    // destruction.
    TestResource* Make(ResourceRegistry* registry, const char* name, uint64_t bytes = 0)
    {
        TestResource* r = new TestResource(name, bytes);
        // Assignment replaces an old entry, so an address reused by the heap gets the new name.
        // The map itself is not cleared between tests.
        s_names[r] = name;
        registry->Register(r);
        return r;
    }

    // As a fixture member it is built before SetUp and destroyed after the test body's locals, so
    // log collectors and registries end while Core is up.
    CoreStartup core;
};

TEST_F(ResourceTest, RegistryDestructionWarnsAndDeletesNewestFirst)
{
    LogLines log;
    ListenerLog seen;
    ResourceRegistry* registry = new ResourceRegistry();
    // Takes the only reference by hand, so the Release below destroys the registry at a known
    // point, while the log and the listeners' target still live.
    registry->AddRef();
    ResourceRegistry::Listener first, second;
    first.Bind(&seen, &ListenerLog::First);
    second.Bind(&seen, &ListenerLog::Second);
    EXPECT_TRUE(registry->AddListener(first));
    EXPECT_TRUE(registry->AddListener(second));
    Make(registry, "a");
    Make(registry, "b");
    Make(registry, "c");
    EXPECT_EQ(registry->GetCount(), 3);

    registry->Release();
    EXPECT_EQ(log.Count("Warning: 3 resources still live, cleaning up"), 1);
    EXPECT_EQ(s_destroyed, (std::vector<std::string>{ "c", "b", "a" }));
    // Both listeners hear of one resource before the next is deleted, in the order they were
    // added.
    EXPECT_EQ(seen.seen, (std::vector<std::string>{ "1:c", "2:c", "1:b", "2:b", "1:a", "2:a" }));
}

TEST_F(ResourceTest, ReleasedResourcesLeaveTheListAndWarnNothing)
{
    LogLines log;
    RefPtr<ResourceRegistry> registry = new ResourceRegistry();
    TestResource* a = Make(registry.Get(), "a");
    TestResource* b = Make(registry.Get(), "b");
    TestResource* c = Make(registry.Get(), "c");
    RefPtr<Resource> holder = b;
    // Dropping the only reference deletes b, the middle one of three, so the list has to join a
    // and c directly.
    holder = nullptr;
    EXPECT_EQ(registry->GetCount(), 2);
    EXPECT_EQ(registry->firstRegistered, a);
    EXPECT_EQ(a->nextRegistered, c);
    EXPECT_EQ(c->prevRegistered, a);
    // A plain delete unlinks a resource just as the last release does; no reference was ever taken
    // on a or c.
    delete a;
    delete c;
    EXPECT_EQ(registry->firstRegistered, nullptr);
    EXPECT_EQ(registry->lastRegistered, nullptr);
    // The registry goes while the log still collects, so a warning from its destruction would be
    // counted.
    registry = nullptr;
    EXPECT_EQ(log.Count("resources still live"), 0);
}

TEST_F(ResourceTest, ListenersAreUniqueAndKeepTheirOrder)
{
    ListenerLog seen;
    ResourceRegistry registry;
    ResourceRegistry::Listener first, second, third;
    first.Bind(&seen, &ListenerLog::First);
    second.Bind(&seen, &ListenerLog::Second);
    // Declared after the registry and so destroyed before it: a resource that notifies this log
    // has to be deleted inside the body.
    ListenerLog other;
    third.Bind(&other, &ListenerLog::First); // same function, another object
    EXPECT_TRUE(registry.AddListener(first));
    // A duplicate needs both the same object and the same function. The third listener shares its
    // function with the first but is accepted, as its object differs.
    EXPECT_FALSE(registry.AddListener(first));
    EXPECT_TRUE(registry.AddListener(third));
    EXPECT_TRUE(registry.AddListener(second));
    EXPECT_EQ(registry.listeners.Count(), 3);

    EXPECT_TRUE(registry.RemoveListener(first));
    EXPECT_FALSE(registry.RemoveListener(first));
    // An assertion that stops the test, because the next lines index the list.
    ASSERT_EQ(registry.listeners.Count(), 2);
    EXPECT_TRUE(registry.listeners[0] == third);
    EXPECT_TRUE(registry.listeners[1] == second);

    delete Make(&registry, "x");
    // The first listener was removed, so the tag 1 arrives only through the third one's log and
    // the tag 2 only in the other.
    EXPECT_EQ(other.seen, (std::vector<std::string>{ "1:x" }));
    EXPECT_EQ(seen.seen, (std::vector<std::string>{ "2:x" }));
}

TEST_F(ResourceTest, MemoryReport)
{
    ResourceRegistry registry;
    TestResource* big = Make(&registry, "big", 3 * 1048576);
    Make(&registry, "one", 1048576);
    TestResource* half = Make(&registry, "half", 524288);
    half->SetPath(String::StringFromCStr("textures/rock.tex"));
    Make(&registry, "small", 1000);
    // Changes the kind of this one object; the report must print the current value, not the one
    // given at construction.
    big->typeName = "texture";

    {
        LogLines log;
        // Unsorted, the lines follow registration order. Sizes are divided by 1048576: 524288
        // gives 0.50 and 1000 rounds to 0.00.
        registry.ListResources(false);
        EXPECT_EQ(LogMessages(log), (std::vector<std::string>{
                                 "resource 0 (texture) 3.00Mb big",
                                 "resource 1 (test kind) 1.00Mb one",
                                 "resource 2 (test kind) 0.50Mb half file: textures/rock.tex",
                                 "resource 3 (test kind) 0.00Mb small",
                             }));
    }
    {
        LogLines log;
        // Sorted, the smallest comes first, but each line keeps its registration number. The sizes
        // were registered in falling order, so this is the exact reverse.
        registry.ListResources(true);
        EXPECT_EQ(LogMessages(log), (std::vector<std::string>{
                                 "resource 3 (test kind) 0.00Mb small",
                                 "resource 2 (test kind) 0.50Mb half file: textures/rock.tex",
                                 "resource 1 (test kind) 1.00Mb one",
                                 "resource 0 (texture) 3.00Mb big",
                             }));
    }
    // Each delete unlinks the resource and moves the list's end back, so the loop stops when the
    // list is empty.
    while (registry.lastRegistered)
        delete registry.lastRegistered;
}

// More than eight resources, so the partitioning runs and not only the
// insertion sort; equal sizes must still come out in size order.
TEST_F(ResourceTest, MemoryReportSortsLongLists)
{
    ResourceRegistry registry;
    // Sixteen sizes with ties: 3 occurs three times and 5 twice. Being whole megabytes, they
    // survive the two printed decimals unchanged and can be compared exactly.
    const uint64_t sizes[] = { 9, 3, 7, 3, 12, 1, 0, 8, 5, 5, 11, 2, 6, 4, 10, 3 };
    for (uint64_t size : sizes)
        Make(&registry, "r", size * 1048576);
    LogLines log;
    registry.ListResources(true);
    ASSERT_EQ(log.lines.size(), std::size(sizes));
    // Below every size, so a first line of 0 passes the order check.
    double previous = -1;
    // With the line count already checked, seeing no number twice proves that every resource is
    // listed once.
    std::vector<bool> numberSeen(std::size(sizes));
    for (const std::string& line : LogMessages(log)) {
        int number = -1;
        double megabytes = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "resource %d (test kind) %lfMb", &number, &megabytes), 2) << line;
        // The number indexes two arrays below, so a bad one has to end the test here.
        ASSERT_GE(number, 0);
        ASSERT_LT(number, int(std::size(sizes)));
        // The printed number is the index into sizes: number 4 must come with 12 megabytes,
        // wherever sorting put it.
        EXPECT_EQ(megabytes, double(sizes[number]));
        EXPECT_GE(megabytes, previous);
        EXPECT_FALSE(numberSeen[number]);
        numberSeen[number] = true;
        previous = megabytes;
    }
    while (registry.lastRegistered)
        delete registry.lastRegistered;
}

TEST_F(ResourceTest, ChildrenOwnedAndBorrowed)
{
    TestResource* parent = new TestResource("parent", 0);
    TestResource* owned1 = new TestResource("owned1", 0);
    TestResource* borrowed = new TestResource("borrowed", 0);
    TestResource* owned2 = new TestResource("owned2", 0);
    EXPECT_TRUE(parent->AddChild(owned1, true));
    EXPECT_TRUE(parent->AddChild(borrowed, false));
    EXPECT_TRUE(parent->AddChild(owned2, true));
    EXPECT_EQ(parent->firstChild, owned1);
    EXPECT_EQ(parent->lastChild, owned2);
    // Siblings are linked in the order they were added, whether owned or borrowed.
    EXPECT_EQ(borrowed->prevSibling, owned1);
    EXPECT_EQ(borrowed->nextSibling, owned2);
    EXPECT_EQ(owned1->resourceFlags & kResourceOwnedByParent, kResourceOwnedByParent);
    EXPECT_EQ(borrowed->resourceFlags & kResourceOwnedByParent, 0u);

    // A child deleted on its own leaves its parent's list.
    delete owned1;
    EXPECT_EQ(parent->firstChild, borrowed);
    EXPECT_EQ(borrowed->prevSibling, nullptr);

    delete parent;
    // The parent deletes owned2 but only unlinks the borrowed child, whose name is absent here.
    EXPECT_EQ(s_destroyed, (std::vector<std::string>{ "owned1", "parent", "owned2" }));
    // The links must be cleared, or deleting the borrowed child later would reach into a freed
    // parent.
    EXPECT_EQ(borrowed->parent, nullptr);
    EXPECT_EQ(borrowed->nextSibling, nullptr);
    delete borrowed;
}

TEST_F(ResourceTest, RemoveChildDeletesOnlyOwnedOnes)
{
    TestResource parent("parent", 0);
    TestResource* owned = new TestResource("owned", 0);
    // Lives on the stack, so removing it from the parent must not delete it.
    TestResource borrowed("borrowed", 0);
    parent.AddChild(owned, true);
    parent.AddChild(&borrowed, false);
    EXPECT_TRUE(parent.RemoveChild(owned));
    EXPECT_EQ(s_destroyed, (std::vector<std::string>{ "owned" }));
    EXPECT_TRUE(parent.RemoveChild(&borrowed));
    EXPECT_EQ(parent.firstChild, nullptr);
    EXPECT_EQ(parent.lastChild, nullptr);
    EXPECT_EQ(borrowed.parent, nullptr);
}

class TestShader : public RenderShader {
public:
    TestShader(const char* shaderName, int32_t kind) : RenderShader(kind), name(shaderName) {}
    ~TestShader() override { s_destroyed.push_back(name); }
    bool SetSource(const char*, const char*) override { return true; }
    bool Compile() override { return true; }
    std::string name;
};

// A program that detaches its shaders as the device's programs do, and
// detaches all of them before it goes; `refuseDetach` makes detaching fail.
class TestProgram : public RenderProgram {
public:
    explicit TestProgram(const char* programName) : name(programName) {}
    ~TestProgram() override
    {
        // Calls the shaders directly, since DetachShader would erase from the vector being walked.
        // This also runs before the base destructor deletes owned shaders, so they no longer refer
        // to a half-destroyed program.
        for (RenderShader* shader : shaders)
            shader->RemoveProgram(this);
        s_destroyed.push_back(name);
    }
    bool AttachShader(RenderShader* shader) override
    {
        // Attaching twice stores the shader twice here, while the shader's own list keeps the
        // program once.
        shaders.push_back(shader);
        shader->AddProgram(this);
        return true;
    }
    bool DetachShader(RenderShader* shader) override
    {
        if (refuseDetach)
            return false;
        // Removes every copy, so one detach undoes repeated attaching.
        std::erase(shaders, shader);
        return shader->RemoveProgram(this);
    }
    bool Link() override { return true; }
    int32_t GetAttributeLocation(const char*) override { return -1; }
    int32_t GetUniformLocation(const char*) override { return -1; }
    std::string name;
    std::vector<RenderShader*> shaders;
    bool refuseDetach = false;
};

TEST_F(ResourceTest, ShaderDetachesFromEveryProgram)
{
    TestShader* shader = new TestShader("shader", 0);
    TestProgram p1("p1"), p2("p2"), p3("p3");
    p1.AttachShader(shader);
    p2.AttachShader(shader);
    p2.AttachShader(shader);
    p3.AttachShader(shader);
    // Four attaches, but p2 counts once.
    EXPECT_EQ(shader->programs.Count(), 3);
    p2.refuseDetach = true;
    // The refusal by p2 must not stop the shader from detaching from p3 or from being destroyed.
    delete shader;
    EXPECT_EQ(s_destroyed, (std::vector<std::string>{ "shader" }));
    EXPECT_TRUE(p1.shaders.empty());
    EXPECT_TRUE(p3.shaders.empty());
    // Without this, p2's destructor would call into the freed shader.
    p2.shaders.clear(); // its detach failed: it still names the deleted shader

    TestShader other("other", 1);
    EXPECT_FALSE(other.RemoveProgram(&p1));
    // Fills only the shader's side; the programs' own lists stay empty.
    other.AddProgram(&p1);
    other.AddProgram(&p2);
    other.AddProgram(&p3);
    // The list goes from p1, p2, p3 to p3, p2, so removal does not keep the order.
    EXPECT_TRUE(other.RemoveProgram(&p1));
    EXPECT_EQ(other.programs[0], &p3); // the last one moved into the hole
    EXPECT_EQ(other.programs[1], &p2);
    // This shader is destroyed before the programs; with an empty list it asks none of them to
    // detach.
    other.programs.Clear();
}

TEST_F(ResourceTest, DeletingAProgramDeletesItsOwnedShaders)
{
    ResourceRegistry registry;
    TestProgram* program = new TestProgram("program");
    TestShader* vertex = new TestShader("vertex", 0);
    TestShader* fragment = new TestShader("fragment", 1);
    registry.Register(program);
    registry.Register(vertex);
    registry.Register(fragment);
    program->AttachShader(vertex);
    program->AttachShader(fragment);
    program->AddChild(vertex, true);
    program->AddChild(fragment, true);
    delete program;
    // The program is recorded first, then its owned children from the last added to the first.
    EXPECT_EQ(s_destroyed, (std::vector<std::string>{ "program", "fragment", "vertex" }));
    // The children left the registry too, though only the program was deleted by hand.
    EXPECT_EQ(registry.GetCount(), 0);
}

TEST_F(ResourceTest, KindsAndTextureHelpers)
{
    TestShader shader("s", 0);
    EXPECT_STREQ(shader.typeName, "shader");
    RenderVertexBuffer vertexBuffer;
    RenderIndexBuffer indexBuffer;
    RenderBuffer renderBuffer;
    EXPECT_STREQ(vertexBuffer.typeName, "vertex buffer");
    EXPECT_STREQ(indexBuffer.typeName, "index buffer");
    EXPECT_STREQ(renderBuffer.typeName, "render buffer");

    RenderTexture texture(3);
    EXPECT_STREQ(texture.typeName, "texture");
    EXPECT_EQ(texture.GetWidth(), 0);
    EXPECT_EQ(texture.GetDepth(), 1);
    // Returns whether the stamp changed: it starts at 0, so 0 reports false, 2 reports true and a
    // second 2 false.
    EXPECT_FALSE(texture.SetAnisotropyStamp(0));
    EXPECT_TRUE(texture.SetAnisotropyStamp(2));
    EXPECT_FALSE(texture.SetAnisotropyStamp(2));
    texture.SetAnisotropyLimit(8.0f);
    EXPECT_EQ(texture.anisotropyLimit, 8.0f);

    struct Case { int32_t in, out; };
    // Formats without a counterpart come back unchanged, and so does the already converted 20, so
    // converting twice does no harm.
    for (const Case& c : { Case{ 0, 0 }, { 1, 20 }, { 6, 25 }, { 7, 7 }, { 20, 20 }, { -1, -1 } })
        EXPECT_EQ(RenderTexture::ToSrgbFormat(c.in), c.out) << c.in;
}

TEST_F(ResourceTest, VertexLayoutFindsAttributesByName)
{
    VertexLayout layout(20);
    EXPECT_EQ(layout.stride, 20);
    EXPECT_EQ(layout.Find(String::StringFromCStr("position")), nullptr);
    layout.Set(String::StringFromCStr("position"), VertexAttribute{ kVertexFloat, 3, 0 });
    // Three floats fill bytes 0 to 11, so the color starts at 12. Its four bytes end at 16, within
    // the stride of 20.
    layout.Set(String::StringFromCStr("color"), VertexAttribute{ kVertexNormalizedUnsignedByte, 4, 12 });
    const VertexAttribute* color = layout.Find(String::StringFromCStr("color"));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->type, kVertexNormalizedUnsignedByte);
    EXPECT_EQ(color->offset, 12);
    VertexAttribute unused;
    EXPECT_EQ(unused.type, kVertexFloat);
    EXPECT_EQ(unused.components, 0);
}

// Culling uses the frustum of the identity view-projection: the clip cube.
TEST(RenderFrustum, IdentityIsTheClipCube)
{
    Geom::Frustum f;
    f.SetFromViewProjection(Geom::Mat4::Identity);
    // The four corners at z -1 come first, then the four at z 1, both in the same order round the
    // square starting at x -1, y 1.
    const Geom::Vec3 corners[8] = { { -1, 1, -1 }, { 1, 1, -1 }, { 1, -1, -1 }, { -1, -1, -1 },
                                    { -1, 1, 1 },  { 1, 1, 1 },  { 1, -1, 1 },  { -1, -1, 1 } };
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(f.corners[k], corners[k]) << k;
    EXPECT_EQ(f.bounds.minv, (Geom::Vec3{ -1, -1, -1 }));
    EXPECT_EQ(f.bounds.maxv, (Geom::Vec3{ 1, 1, 1 }));
    EXPECT_EQ(f.planes[0].n, (Geom::Vec3{ 0, 0, -1 }));
    EXPECT_EQ(f.planes[0].d, -1.0f);
    EXPECT_EQ(f.planeCount, 6);
}
