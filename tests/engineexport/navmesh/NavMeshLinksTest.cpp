// Navigation links and eating actors on a small tessellated mesh: two
// welded rectangles (island A, x 0..4) and one apart (island B, x 10..11).

#include "editor/map/EdMap.h"
#include "engine/classes/EngineClasses.h"
#include "Geom/BoxTree.h"
#include "tests/editor/map/EdMapFixture.h"

#include <cmath>

namespace {

// Adds a flat cell whose contour runs in the same direction as the upward squares of the other
// tests: up the y side first, then across.
void AddRectangleCell(EdNavMesh& mesh, float x0, float y0, float x1, float y1)
{
    NavCell& cell = mesh.cells[mesh.cells.Add(NavCell())];
    for (ContourVertex v : { ContourVertex{ x0, y0, 0, 0 }, ContourVertex{ x0, y1, 0, 0 }, ContourVertex{ x1, y1, 0, 0 },
                             ContourVertex{ x1, y0, 0, 0 } })
        cell.contour.Add(v);
}

// Refills the slot from nothing. The order of the cells matters: the triangles of island A come
// before those of B, which the link order test relies on. The function returns void because the
// ASSERT macros require it.
void MakeIslands(EdNavMesh& mesh)
{
    mesh.Clear();
    AddRectangleCell(mesh, 0, 0, 2, 1);
    AddRectangleCell(mesh, 2, 0, 4, 1);
    AddRectangleCell(mesh, 10, 0, 11, 1);
    ASSERT_TRUE(mesh.Tessellate());
    // Three rectangles of two triangles each.
    ASSERT_EQ(mesh.triangles.Count(), 6);
}

// The triangle whose projection holds (x, y), -1 for none.
int32_t TriangleAt(const EdNavMesh& mesh, float x, float y)
{
    for (int32_t i = 0; i < mesh.triangles.Count(); i++) {
        const NavTriangle& t = mesh.triangles[i];
        const Geom::Vec3* p[3] = { &mesh.vertices[t.vertex0], &mesh.vertices[t.vertex1], &mesh.vertices[t.vertex2] };
        float s[3];
        for (int32_t k = 0; k < 3; k++) {
            const Geom::Vec3& a = *p[k];
            const Geom::Vec3& b = *p[(k + 1) % 3];
            // Which side of edge k the point lies on, as a 2D cross product.
            s[k] = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        }
        // All signs alike means inside, for either winding. Zero counts as inside, so a point on a
        // shared edge gives the triangle with the lower index.
        if ((s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0))
            return i;
    }
    return -1;
}

} // namespace

// Places link, target and eater actors in the map, then hands them to a slot's ProcessLinks. The
// mesh must be tessellated first, since links are resolved to its triangles.
class NavMeshLinks : public EdMapTest {
protected:
    // The default mask has all 16 bits set, one per hull slot, so the link acts on every hull
    // unless a test narrows it.
    Engine::NavMeshLink* Link(const Geom::Vec3& origin, const char* target, float cost, uint16_t mask = 0xFFFF)
    {
        auto* link = static_cast<Engine::NavMeshLink*>(AddActor("Engine::NavMeshLink", origin));
        link->targetName = Name::FromCStr(target);
        link->cost = cost;
        link->navHullMask = mask;
        return link;
    }
    Engine::NavMeshLink* Eater(const Geom::Vec3& origin)
    {
        // Made as a link without target or cost; the type set afterwards turns it into an eater.
        Engine::NavMeshLink* link = Link(origin, "", 0);
        link->linkType = Engine::NavMeshLink::NAVLINK_EAT_NAVMESH;
        return link;
    }
    void Target(const Geom::Vec3& origin, const char* tag)
    {
        auto* actor = static_cast<Engine::NavMeshLink*>(AddActor("Engine::NavMeshLink", origin));
        // A target is itself a NavMeshLink, so Process passes it on with the rest. This type keeps
        // it from giving a link of its own.
        actor->linkType = Engine::NavMeshLink::NAVLINK_NONE;
        actor->tag = Name::FromCStr(tag);
    }
    void Process(EdNavMesh& mesh, int32_t hull)
    {
        // Collected in the order of the container's children, which decides between links that
        // start on the same triangle.
        Array<Engine::NavMeshLink*> actors;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            if (child && child->IsA(Engine::NavMeshLink::StaticClass()))
                actors.Add(static_cast<Engine::NavMeshLink*>(child.Get()));
        mesh.ProcessLinks(hull, actors, map->mapContainer.Get());
    }
};

TEST_F(NavMeshLinks, OrderedByStartTriangleThenActorOrder)
{
    EdNavMesh& mesh = map->navmeshSlots[0];
    MakeIslands(mesh);
    Target({ 0.3f, 0.5f, 0.2f }, "a");
    Target({ 10.5f, 0.2f, 0.2f }, "b");
    Link({ 10.6f, 0.7f, 0.1f }, "a", 1);  // island B to A
    Link({ 3.5f, 0.2f, 0.1f }, "b", 2);   // A to B
    Link({ 3.5f, 0.25f, 0.1f }, "b", 3);  // same start triangle, later actor
    Link({ 3.5f, 0.5f, 0.1f }, "b", 4, 0b10); // hull 1 only
    Process(mesh, 0);
    // The links of cost 2 and 3 start on island A and come first, although the actor of cost 1 was
    // added before them. The fourth link is masked out on hull 0.
    ASSERT_EQ(mesh.links.Count(), 3);
    EXPECT_EQ(mesh.links[0].cost, 2.0f);
    EXPECT_EQ(mesh.links[1].cost, 3.0f);
    EXPECT_EQ(mesh.links[2].cost, 1.0f);
    EXPECT_EQ(mesh.links[0].startTriangle, TriangleAt(mesh, 3.5f, 0.2f));
    EXPECT_EQ(mesh.links[0].endTriangle, TriangleAt(mesh, 10.5f, 0.2f));
    EXPECT_EQ(mesh.links[2].startTriangle, TriangleAt(mesh, 10.6f, 0.7f));
    // The link ends at the target's own position, not at a corner or the middle of its triangle.
    EXPECT_EQ(mesh.links[2].end.x, 0.3f);
    EXPECT_LE(mesh.links[0].startTriangle, mesh.links[2].startTriangle);
    EXPECT_EQ(CountLogged("3 nav links found"), 1);

    // The masked link acts on hull 1.
    EdNavMesh& other = map->navmeshSlots[1];
    MakeIslands(other);
    Process(other, 1);
    EXPECT_EQ(other.links.Count(), 4);
}

TEST_F(NavMeshLinks, RefusedLinksAreLogged)
{
    EdNavMesh& mesh = map->navmeshSlots[0];
    MakeIslands(mesh);
    // This point and the link at (10.5, 0.2) both lie below either diagonal of the square, so they
    // share a triangle however it was split.
    Target({ 10.4f, 0.3f, 0 }, "near");
    Link({ 10.5f, 0.2f, 0 }, "near", 1);      // same triangle at both ends
    Link({ 1, 0.5f, 0 }, "nobody", 1);        // no actor has the tag
    Link({ 1, 0.5f, 0 }, "", 1);              // no target set
    Process(mesh, 0);
    EXPECT_EQ(mesh.links.Count(), 0);
    int32_t t = TriangleAt(mesh, 10.5f, 0.2f);
    EXPECT_EQ(CountLogged("error: bad navlink tris, indices: " + std::to_string(t) + " " + std::to_string(t)), 1);
    EXPECT_EQ(CountLogged("error: target link nobody not found!"), 1);
    // The two spaces are the empty target name between its separators.
    EXPECT_EQ(CountLogged("error: target link  not found!"), 1);
}

TEST_F(NavMeshLinks, EatersEraseTheirIslandOnce)
{
    EdNavMesh& mesh = map->navmeshSlots[0];
    MakeIslands(mesh);
    // (10.5, 0.5) is the middle of island B and lies on its diagonal, so TriangleAt picks the
    // lower of two indices. Comparing this corner after the erase also rests on the two triangles
    // keeping their order.
    Geom::Vec3 keptCorner = mesh.vertices[mesh.triangles[TriangleAt(mesh, 10.5f, 0.5f)].vertex0];
    Target({ 0.5f, 0.5f, 0 }, "onA");
    Target({ 10.5f, 0.8f, 0 }, "onB");
    Link({ 10.2f, 0.2f, 0 }, "onA", 5); // its end is erased
    Link({ 1.5f, 0.3f, 0 }, "onB", 6);  // its start is erased
    // One eater over each rectangle of island A. Either one reaches all 4 triangles through the
    // welded edge, so the log must say 4 erased and not 8.
    Eater({ 0.5f, 0.5f, 1 });
    Eater({ 3.5f, 0.5f, 1 });
    Process(mesh, 0);
    EXPECT_EQ(CountLogged("2 seed eat tris found"), 1);
    EXPECT_EQ(CountLogged("4 tris erased"), 1);
    ASSERT_EQ(mesh.triangles.Count(), 2);
    // The island left is B, its indices consistent; vertices are kept.
    EXPECT_EQ(mesh.vertices.Count(), 10);
    // Triangles of B are renumbered to 0 and 1, so a neighbour is the other one or none; an index
    // from before the erase would fail here.
    for (int32_t i = 0; i < 2; i++) {
        const NavTriangle& t = mesh.triangles[i];
        for (int32_t n : { t.neighbour0, t.neighbour1, t.neighbour2 })
            EXPECT_TRUE(n == -1 || n == 1 - i);
        for (int32_t v : { t.vertex0, t.vertex1, t.vertex2 })
            EXPECT_GE(mesh.vertices[v].x, 10.0f);
    }
    EXPECT_EQ(TriangleAt(mesh, 10.5f, 0.5f) >= 0, true);
    EXPECT_EQ(mesh.vertices[mesh.triangles[TriangleAt(mesh, 10.5f, 0.5f)].vertex0], keptCorner);
    ASSERT_EQ(mesh.links.Count(), 2);
    // A link that loses one end stays in the list with -1 there. Cost tells the two apart, so
    // their order is left open.
    for (const NavLink& link : mesh.links) {
        if (link.cost == 5.0f) {
            EXPECT_GE(link.startTriangle, 0);
            EXPECT_EQ(link.endTriangle, -1);
        } else {
            EXPECT_EQ(link.startTriangle, -1);
            EXPECT_GE(link.endTriangle, 0);
        }
    }
}

TEST(NavMeshNearest, PointTriangleDistance)
{
    Geom::Vec3 a = { 0, 0, 0 }, b = { 0, 2, 0 }, c = { 2, 0, 0 };
    struct Case {
        Geom::Vec3 p;
        float distance;
    };
    // The last point lies on the line through b and c (x + y = 2), so its distance to that endless
    // line is 0. Only stopping at corner c gives the offset (1, -1) and the root of 2.
    const Case cases[] = {
        { { 0.5f, 0.5f, 3 }, 3 },                       // over the inside: the plane
        { { 0.5f, 0.5f, -1 }, 1 },                      // under it
        { { -1, 1, 0 }, 1 },                            // beside edge a-b
        { { 2, 2, 0 }, std::sqrt(2.0f) },               // beside the long edge
        { { 3, -1, 0 }, std::sqrt(2.0f) },              // beyond corner c
    };
    for (const Case& k : cases)
        EXPECT_NEAR(PointTriangleDistance(k.p, a, b, c), k.distance, 1e-5f) << k.p.x << "," << k.p.y << "," << k.p.z;
}

TEST_F(NavMeshLinks, NearestTriangleOfFarAndDamagedPoints)
{
    EdNavMesh& mesh = map->navmeshSlots[0];
    MakeIslands(mesh);
    Geom::AabbTree<int32_t> tree;
    for (int32_t t = 0; t < mesh.triangles.Count(); t++) {
        Geom::Box3 box;
        for (int32_t v : { mesh.triangles[t].vertex0, mesh.triangles[t].vertex1, mesh.triangles[t].vertex2 })
            box.AddPoint(mesh.vertices[v]);
        // The tree stores the triangle index as its item, which is how a box that is hit leads
        // back to the mesh.
        tree.AddItem(box, t);
    }
    tree.Build(2);
    // Far away: the box doubles until it meets the island nearest.
    EXPECT_EQ(mesh.FindNearestTriangle({ 500, 0.5f, 0 }, tree), TriangleAt(mesh, 10.9f, 0.5f));
    // Not finite: no triangle, no endless doubling.
    for (float bad : { NAN, INFINITY, -INFINITY })
        EXPECT_EQ(mesh.FindNearestTriangle({ bad, 0, 0 }, tree), -1);
}
