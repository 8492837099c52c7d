// Brush validation: purging empty polys with the selection renumbered, brush
// links, dense group ids, brush actor links; and the grouping command.
#include "tests/editor/map/EdMapFixture.h"

// Plants defects in a small map and checks what validation repairs, what it logs and what it
// leaves alone; the grouping command, the next free group id and the filter for CSG target polys
// are tested alongside. Defects are mostly written straight into polys, brushes or actors, outside
// the undo history, and ValidateBrushes is then called by hand. In the first test, closing an undo
// group triggers the repair instead. The captured log outlives a single validation, so tests that
// validate repeatedly clear it before counting messages again.
TEST_F(EdMapTest, AnEmptiedPolyDisappearsWithItsEditAndComesBackOnUndo)
{
    AddSquares(0, 4, 2);
    map->SelectPoly(0, 3, false);
    map->SelectPoly(0, 0, false);
    map->SelectPoly(0, 1, false);
    EdPoly second = map->Poly(0, 1);
    EdPoly emptied = second;
    emptied.Clear();
    map->BeginUndoGroup(String::StringFromCStr("Empty"));
    map->Add(new ModifyPolyAction(0, 1, second, emptied));
    // Closing the group through the map, not through the bare history, is what purges the empty
    // poly. The purge lands in the same step as the edit, so the single Undo below takes back
    // both.
    map->EndUndoGroup();
    ASSERT_EQ(map->Brush(0).polys.Count(), 3);
    // (0,1) is gone and (0,3) became (0,2).
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, 0}));
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, 2}));
    EXPECT_EQ(map->selection.Count(), 2);
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(map->Brush(0).polys.Count(), 4);
    EXPECT_TRUE(SamePoly(map->Poly(0, 1), second));
}

TEST_F(EdMapTest, BrokenLinksAreCutAndCounted)
{
    AddSquares(0, 3, 2);
    struct Case { int32_t brush, poly; bool kept; };
    // The map starts with three brushes, so brush 3 is one past the end. In brush 1, poly 5 is
    // accepted and poly 6 is not, which pins the limit exactly. The last case pairs an existing
    // brush with a negative poly.
    const Case cases[] = { { 3, -1, false }, { 1, 5, true }, { 1, 6, false }, { 9, 0, false }, { 0, -1, false } };
    for (int i = 0; i < 3; i++) {
        map->Poly(0, i).linkBrush = cases[i].brush;
        map->Poly(0, i).linkPoly = cases[i].poly;
    }
    map->ValidateBrushes(false);
    EXPECT_EQ(CountLogged("fixed 2 invalid brushlinks"), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(map->Poly(0, i).linkBrush, cases[i].kept ? cases[i].brush : -1) << i;
        EXPECT_EQ(map->Poly(0, i).linkPoly, cases[i].kept ? cases[i].poly : -1) << i;
    }
    // Without clearing, the first run's message would be counted too. Poly 1 still carries its
    // valid link to (1, 5), so the second run again has exactly two links to cut.
    s_log.clear();
    map->Poly(0, 0).linkBrush = cases[3].brush;
    map->Poly(0, 0).linkPoly = cases[3].poly;
    map->Poly(0, 2).linkBrush = cases[4].brush;
    map->Poly(0, 2).linkPoly = cases[4].poly;
    map->ValidateBrushes(false);
    EXPECT_EQ(CountLogged("fixed 2 invalid brushlinks"), 1);
}

TEST_F(EdMapTest, GroupIdsBecomeDenseInOrderOfFirstAppearance)
{
    struct Case { std::vector<int32_t> before, after; bool logged; };
    // Ids that already fill 0 to n-1 stay as they are, even out of order, as in 2, 0, 1. With 2,
    // 0, 2 the highest id implies three groups but only two exist, so 2 becomes 0 and 0 becomes 1.
    // An id of -1 means no group and is never renumbered.
    const Case cases[] = {
        { { 2, 0, 1 }, { 2, 0, 1 }, false },
        { { 5, -1 }, { 0, -1 }, true },
        { { 2, 0, 2 }, { 0, 1, 0 }, true },
        { { -1, -1 }, { -1, -1 }, false },
        // The largest id a file can hold: counted in 64 bits.
        { { INT32_MAX, 3 }, { 0, 1 }, true },
    };
    for (const Case& c : cases) {
        map->Clear();
        AddSquares(0, int(c.before.size()), 2);
        for (size_t i = 0; i < c.before.size(); i++)
            map->Poly(0, int32_t(i)).groupId = c.before[i];
        s_log.clear();
        map->ValidateBrushes(false);
        for (size_t i = 0; i < c.after.size(); i++)
            EXPECT_EQ(map->Poly(0, int32_t(i)).groupId, c.after[i]) << c.before[0] << " at " << i;
        EXPECT_EQ(CountLogged("brush group indices optimized from"), c.logged ? 1 : 0) << c.before[0];
        // Outside a closing group the renumbering is an undo step of its own.
        EXPECT_EQ(map->GetUndoName() == String::StringFromCStr("Optimize brushes"), c.logged) << c.before[0];
    }
    // The log is cleared before each validation, not after, so the last case's message is still
    // there: INT32_MAX + 1 possible ids shrink to the two in use.
    EXPECT_EQ(CountLogged("from 2147483648 => 2"), 1);
}

TEST_F(EdMapTest, NextGroupIdDoesNotOverflow)
{
    AddSquares(0, 1, 0);
    EXPECT_EQ(map->NextGroupId(), 0);
    map->Poly(0, 0).groupId = 6;
    EXPECT_EQ(map->NextGroupId(), 7);
    // One more than this id does not fit in 32 bits, so the result stays at the maximum instead of
    // wrapping to a negative number.
    map->Poly(0, 0).groupId = INT32_MAX;
    EXPECT_EQ(map->NextGroupId(), INT32_MAX);
}

TEST_F(EdMapTest, GroupingCommandGroupsOrUngroups)
{
    AddSquares(0, 3, 2);
    struct Case { std::vector<int32_t> groups; const char* label; bool ungroups; };
    // Ungrouping needs every selected poly to share one real group. A second group, or a single
    // poly without one, turns the command into grouping.
    const Case cases[] = {
        { { 4, 4, 4 }, "Ungroup selection", true },
        { { 4, 5, 5 }, "Group selection", false },
        { { 4, -1, 4 }, "Group selection", false },
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; i++)
            map->Poly(0, i).groupId = c.groups[i];
        map->RefreshSelection();
        map->settings.ignoreGroups = true;
        for (int i = 0; i < 3; i++)
            map->SelectPoly(0, i, false);
        map->GroupSelection();
        EXPECT_EQ(map->GetUndoName(), String::StringFromCStr(c.label));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(map->Poly(0, i).groupId, c.ungroups ? -1 : 0) << c.label << i;   // renumbered dense
    }
}

TEST_F(EdMapTest, BrushActorsRelinkAndTheLaterOneWins)
{
    Core::Object* first = AddActor("Engine::Brush");
    Core::Object* second = AddActor("Engine::Brush");
    Core::Object* stale = AddActor("Engine::Brush");
    // Two actors claim brush 2, and the third claims brush 7, which does not exist.
    MapActors::SetInt(first, "mapBrush", 2);
    MapActors::SetInt(second, "mapBrush", 2);
    MapActors::SetInt(stale, "mapBrush", 7);
    // A leftover link that no actor's mapBrush backs up; validation has to reset it to null.
    map->Brush(1).actor = stale;
    map->ValidateBrushes(false);
    EXPECT_EQ(map->Brush(2).actor.Get(), second);
    EXPECT_EQ(map->Brush(1).actor.Get(), nullptr);
}

TEST_F(EdMapTest, CsgTargetPolysAreLeftOut)
{
    for (int i = 0; i < 2; i++) {
        map->brushes.Add(RefPtr<EdBrush>(new EdBrush));
        map->Brush(3 + i).polys.Add(MakeSquare(0, 0, 0, 1));
    }
    Core::Object* feeder = AddActor("Engine::Brush");
    Core::Object* target = AddActor("Engine::Brush");
    MapActors::SetInt(feeder, "mapBrush", 3);
    MapActors::SetInt(target, "mapBrush", 4);
    MapActors::SetName(feeder, "csgTarget", target->name);
    // The brushes appended by hand have no actor yet. Relinking comes first because the target is
    // named on the actors, not on the brushes.
    map->RelinkBrushActors();
    HashSet<PolyKey> set;
    set.Insert(PolyKey{4, 0});
    set.Insert(PolyKey{3, 0});
    set.Insert(PolyKey{0, 0});
    map->RemoveCsgTargetPolys(set);
    // Only the target's poly leaves the set. The feeder's poly and one from a brush without any
    // CSG target stay.
    EXPECT_EQ(set.Count(), 2);
    EXPECT_FALSE(set.Contains(PolyKey{4, 0}));
}
