// The stored slot: a built mesh with links round-trips through Save and
// Load; a slot whose indices point outside its arrays, or of an unknown
// version, is cleared with an error and the map still opens.

#include "Core/IO/MemoryStream.h"
#include "tests/engineexport/navmesh/NavMeshFixture.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Saved(const EdNavMesh& mesh)
{
    RefPtr<MemoryStream> out(new MemoryStream());
    EXPECT_TRUE(mesh.Save(*out));
    return std::vector<uint8_t>(out->GetData(), out->GetData() + out->DataSize());
}

// Load's result is passed on without an expectation, because the tests need both outcomes: true
// for a damaged index, false for a short read.
bool LoadBytes(EdNavMesh& mesh, const std::vector<uint8_t>& bytes)
{
    RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    return mesh.Load(*in);
}

// The links are added after Build because the first one names the last triangle, whose number is
// known only then. The second copy ends at no triangle (-1), so both allowed forms of a link reach
// the saved bytes.
void BuildSmallMesh(EdNavMesh& mesh)
{
    NavMeshTest::AddFloor(mesh.inputTriangles, 0, 0, 12, 12, 0);
    NavMeshTest::AddBox(mesh.inputTriangles, { 4, 4, -1 }, { 6, 6, 3 }, false);
    mesh.Build(NavBuildSettings());
    NavLink link = { { 1, 1, 0 }, { 10, 10, 0 }, 2.5f, 1, 0, mesh.triangles.Count() - 1 };
    mesh.links.Add(link);
    link.endTriangle = -1;
    mesh.links.Add(link);
}

// Byte offsets of the parts of a saved slot.
struct SlotLayout {
    size_t triangles; // first triangle record
    size_t links;     // first link record
    size_t cells;     // the cell count word
};

// The offsets come from the mesh's counts, so they hold only for bytes saved from this same,
// unchanged mesh. With 10 vertices and 8 triangles the records start at 24 + 12 + 120 + 4 = 160
// and the cell count stands at 160 + 8 * 32 = 416.
SlotLayout Layout(const EdNavMesh& mesh)
{
    SlotLayout at;
    at.triangles = 24 + 4 + 4 + 4 + 12 * size_t(mesh.vertices.Count()) + 4;
    at.cells = at.triangles + 32 * size_t(mesh.triangles.Count());
    size_t end = at.cells + 4;
    // A cell's size depends on its contour, so the cells must be walked one by one: a contour of 4
    // points takes 4 + 64 + 16 = 84 bytes.
    for (const NavCell& cell : mesh.cells)
        end += 4 + 16 * size_t(cell.contour.Count()) + 16;
    // The 4 bytes skipped here are the link count.
    at.links = end + 4;
    return at;
}

// Copying bytewise works at any alignment; the caller must leave four bytes from the offset to the
// end.
void PutWord(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

} // namespace

TEST(NavMeshSlot, BuiltSlotRoundTrips)
{
    CoreStartup core;
    EdNavMesh mesh;
    BuildSmallMesh(mesh);
    ASSERT_GT(mesh.triangles.Count(), 4);
    std::vector<uint8_t> bytes = Saved(mesh);
    EdNavMesh read;
    ASSERT_TRUE(LoadBytes(read, bytes));
    // Saving the loaded mesh again compares every field that Save writes, including those not
    // checked singly below.
    EXPECT_EQ(Saved(read), bytes);
    ASSERT_EQ(read.triangles.Count(), mesh.triangles.Count());
    EXPECT_EQ(std::memcmp(read.triangles.Data(), mesh.triangles.Data(), sizeof(NavTriangle) * size_t(read.triangles.Count())), 0);
    ASSERT_EQ(read.links.Count(), 2);
    EXPECT_EQ(read.links[0].cost, 2.5f);
    EXPECT_EQ(read.links[1].endTriangle, -1);
    EXPECT_EQ(read.tileCells, mesh.tileCells);
}

TEST(NavMeshSlot, DamagedIndicesClearTheSlot)
{
    CoreStartup core;
    EdNavMesh mesh;
    BuildSmallMesh(mesh);
    const std::vector<uint8_t> good = Saved(mesh);
    const SlotLayout at = Layout(mesh);
    const int32_t v = mesh.vertices.Count(), t = mesh.triangles.Count(), c = mesh.cells.Count();
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
    };
    // The values sit right at the limits: a count is the first index past the end, and -2 is the
    // first value below the permitted -1.
    const Case cases[] = {
        { "vertex past the end", at.triangles + 0, v },
        { "negative vertex", at.triangles + 8, -1 },
        { "neighbour past the end", at.triangles + 12, t },
        { "neighbour below -1", at.triangles + 16, -2 },
        { "cell past the end", at.triangles + 28, c },
        { "link start past the end", at.links + 32, t },
        { "link end below -1", at.links + 36, -5 },
        { "unknown version", 24, -2 },
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = good;
        PutWord(bytes, k.offset, k.value);
        EdNavMesh read;
        LogLines log;
        // Load still reports success here, so the empty arrays and the single error line are what
        // show the rejection.
        EXPECT_TRUE(LoadBytes(read, bytes)) << k.name;
        EXPECT_EQ(read.triangles.Count(), 0) << k.name;
        EXPECT_EQ(read.vertices.Count(), 0) << k.name;
        EXPECT_EQ(read.links.Count(), 0) << k.name;
        EXPECT_EQ(log.Count("error:"), 1) << k.name;
    }
    // The sound slot loads whole; -1 neighbours and link ends are allowed.
    {
        EdNavMesh read;
        LogLines log;
        EXPECT_TRUE(LoadBytes(read, good));
        EXPECT_EQ(read.triangles.Count(), t);
        EXPECT_EQ(log.Count("error:"), 0);
    }
    // A short read still fails.
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    EdNavMesh read;
    EXPECT_FALSE(LoadBytes(read, cut));
}
