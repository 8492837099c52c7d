// Seeded random edit sequences run on the map and on a plain model of what
// each operation must do. After every step the map's canonical state
// (polys, materials, actors and the map information's array) equals the
// model's; then the whole sequence is undone to the start and redone to the
// end, validating after each step, and every state equals the one recorded
// on the way.
#include "engine/map/MapInfo.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>
#include <random>

namespace {

// MatchesModel compares these two properties of an actor directly. Its name and angles are covered
// only by the text ActorText writes for snapshots.
struct ActorModel {
    std::string className;
    Geom::Vec3 origin;
};

// What the map must hold, kept with plain containers; polygon geometry is
// changed through the polygon's own operations.
struct MapModel {
    // Indexed like map.brushes and, within a brush, like its polys: MatchesModel compares entry by
    // entry, so an operation that keeps the right polys in a different order fails.
    std::vector<std::vector<EdPoly>> brushes;
    // A poly's materialIndex points into this list, so the order has to follow the map's. Both
    // places that fill it from scratch put the empty name at index 0.
    std::vector<std::string> materials;
    // Kept in the order of mapContainer->children. The commands draw an index from this list's
    // size and use it on the children, which works because the two matched after the previous
    // step.
    std::vector<ActorModel> actors;
    std::vector<std::string> decals;

    // What closing an outermost undo group does: empty polys go; group ids
    // that are not dense (largest + 1 differs from the number of distinct
    // ids) are renumbered in order of first appearance.
    void Validate()
    {
        // The empty polys go before the ids are scanned, so an id that only an empty poly carried
        // leaves a gap here and triggers the renumbering below.
        for (auto& brush : brushes)
            brush.erase(std::remove_if(brush.begin(), brush.end(), [](const EdPoly& p) { return p.verts.Count() == 0; }),
                        brush.end());
        // The place of an id in this list becomes its new id.
        std::vector<int32_t> seen;
        int64_t largest = -1;
        for (auto& brush : brushes) {
            for (EdPoly& poly : brush) {
                // Negative ids stand for no group and are never renumbered. With no groups at all,
                // largest stays -1, largest + 1 equals the 0 ids seen, and the function returns
                // early.
                largest = std::max<int64_t>(largest, poly.groupId);
                if (poly.groupId >= 0 && std::find(seen.begin(), seen.end(), poly.groupId) == seen.end())
                    seen.push_back(poly.groupId);
            }
        }
        // Ids 2, 0, 2 give largest + 1 = 3 against 2 distinct ids, so seen = {2, 0} turns them
        // into 0, 1, 0. Ids 1, 0 are already dense and stay as they are, even though 1 appears
        // first. A second run changes nothing, so calling this after a step that edited nothing
        // does no harm.
        if (largest + 1 == int64_t(seen.size()))
            return;
        for (auto& brush : brushes)
            for (EdPoly& poly : brush)
                if (poly.groupId >= 0)
                    poly.groupId = int32_t(std::find(seen.begin(), seen.end(), poly.groupId) - seen.begin());
    }
};

// Everything undo must restore, exactly.
struct Snapshot {
    // Whole copies of the polys rather than references, so a state stays as recorded while later
    // commands change the map.
    std::vector<std::vector<EdPoly>> brushes;
    std::vector<std::string> actors;   // class, name, origin, angles
    std::vector<std::string> decals;
};

std::string ActorText(Core::Object* actor)
{
    Geom::Vec3 o = MapActors::GetVec3(actor, "origin");
    Geom::Vec3 a = MapActors::GetVec3(actor, "angles");
    char text[256];
    // The %a format writes a float's exact value in hexadecimal, so two texts are equal only when
    // the values are, with no rounding by the print. It even keeps 0 and -0 apart.
    std::snprintf(text, sizeof text, "%s %s %a %a %a %a %a %a", actor->GetClass()->name.ToString().CStr(),
                  actor->name.ToString().CStr(), o.x, o.y, o.z, a.x, a.y, a.z);
    return text;
}

// Finds the array through the class's property table and returns a reference into the live object,
// so callers copy the strings out. The cast relies on decalMaterials being declared as an array of
// String; the type that the lookup reports is not examined.
Array<String>& Decals(EdMap& map)
{
    Core::Object* info = map.FindMapInfo();
    TypeInfo* type = nullptr;
    return *static_cast<Array<String>*>(
        ClassInfo::FindPropertyByPath(info->GetClass(), info, Name::FromCStr("decalMaterials"), &type));
}

Snapshot Take(EdMap& map)
{
    Snapshot s;
    // Vertex marks are selection, not document: undo does not keep them.
    for (const RefPtr<EdBrush>& brush : map.brushes) {
        // The polys are copied first, so clearing the marks below touches the copies and leaves
        // the map's own vertex selection alone.
        s.brushes.emplace_back(brush->polys.begin(), brush->polys.end());
        for (EdPoly& poly : s.brushes.back())
            poly.ClearVertexSelection();
    }
    // Actors are listed in child order, so undoing a reorder must bring back the order and not
    // just the same set of actors.
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children)
        s.actors.push_back(ActorText(child.Get()));
    for (const String& decal : Decals(map))
        s.decals.push_back(decal.CStr());
    return s;
}

::testing::AssertionResult SameSnapshot(const Snapshot& a, const Snapshot& b)
{
    // Counts are compared before contents at each level, which keeps the indexes into b within
    // range in the loops below.
    if (a.brushes.size() != b.brushes.size())
        return ::testing::AssertionFailure() << "brush counts " << a.brushes.size() << " and " << b.brushes.size();
    for (size_t i = 0; i < a.brushes.size(); i++) {
        if (a.brushes[i].size() != b.brushes[i].size())
            return ::testing::AssertionFailure() << "poly counts of brush " << i;
        for (size_t j = 0; j < a.brushes[i].size(); j++)
            if (::testing::AssertionResult r = SamePoly(a.brushes[i][j], b.brushes[i][j]); !r)
                return r << " at " << i << "," << j;
    }
    // Both lists are printed in full because a difference may be one of order, name or angles,
    // which an index alone would not explain.
    if (a.actors != b.actors) {
        ::testing::AssertionResult r = ::testing::AssertionFailure() << "actors differ:";
        for (const std::string& actor : a.actors)
            r << "\n  " << actor;
        r << "\n against";
        for (const std::string& actor : b.actors)
            r << "\n  " << actor;
        return r;
    }
    if (a.decals != b.decals)
        return ::testing::AssertionFailure() << "decals differ";
    return ::testing::AssertionSuccess();
}

// The canonical comparison with the model: positions, normal and
// attributes of every poly, the materials, the actors' classes and
// origins and the decal list.
::testing::AssertionResult MatchesModel(EdMap& map, const MapModel& model)
{
    if (int32_t(model.brushes.size()) != map.brushes.Count())
        return ::testing::AssertionFailure() << "brush count";
    for (int32_t b = 0; b < map.brushes.Count(); b++) {
        const Array<EdPoly>& polys = map.Brush(b).polys;
        if (int32_t(model.brushes[b].size()) != polys.Count())
            return ::testing::AssertionFailure() << "poly count of brush " << b << ": " << polys.Count() << " vs "
                                                 << model.brushes[b].size();
        for (int32_t p = 0; p < polys.Count(); p++) {
            const EdPoly& x = polys[p];
            const EdPoly& y = model.brushes[b][p];
            // The normal is compared bit by bit, without a tolerance. That can hold because the
            // model changes its polys with the same EdPoly functions in the same order as the map
            // is expected to; a model that computed the same plane by another route could differ
            // in the last bit. Texture axes, bounds and texture coordinates are not compared here.
            if (x.groupId != y.groupId || x.materialIndex != y.materialIndex || x.flags != y.flags ||
                x.item != y.item || x.linkBrush != y.linkBrush || x.verts.Count() != y.verts.Count() ||
                std::memcmp(&x.plane.n, &y.plane.n, sizeof x.plane.n) != 0)
                return ::testing::AssertionFailure()
                       << "attributes of " << b << "," << p << ": group " << x.groupId << "/" << y.groupId
                       << " material " << x.materialIndex << "/" << y.materialIndex << " flags " << std::hex
                       << x.flags << "/" << y.flags << std::dec << " verts " << x.verts.Count() << "/"
                       << y.verts.Count() << " normal " << x.plane.n.z << "/" << y.plane.n.z;
            for (int32_t v = 0; v < x.verts.Count(); v++)
                if (std::memcmp(&x.verts[v].pos, &y.verts[v].pos, sizeof(Geom::Vec3)) != 0)
                    return ::testing::AssertionFailure() << "vertex " << v << " of " << b << "," << p;
        }
    }
    if (int32_t(model.materials.size()) != map.materials.Count())
        return ::testing::AssertionFailure() << "material count";
    // The order counts as well as the names, since polys refer to materials by index. Snapshot
    // leaves the material list out, so the undo pass does not require an added material to
    // disappear again.
    for (int32_t i = 0; i < map.materials.Count(); i++)
        if (model.materials[i] != map.materials.KeyAt(i).CStr())
            return ::testing::AssertionFailure() << "material " << i;
    Array<ObjectPtr<Core::Object>>& children = map.mapContainer->children;
    if (int32_t(model.actors.size()) != children.Count())
        return ::testing::AssertionFailure() << "actor count";
    for (int32_t i = 0; i < children.Count(); i++) {
        // The origin is read back through the actor's property, the same way as in ActorText, and
        // compared bit by bit.
        Geom::Vec3 origin = MapActors::GetVec3(children[i].Get(), "origin");
        if (model.actors[i].className != children[i]->GetClass()->name.ToString().CStr() ||
            std::memcmp(&origin, &model.actors[i].origin, sizeof origin) != 0)
            return ::testing::AssertionFailure()
                   << "actor " << i << ": " << children[i]->GetClass()->name.ToString().CStr() << " at " << origin.x
                   << " " << origin.y << " " << origin.z << ", expected " << model.actors[i].className << " at "
                   << model.actors[i].origin.x << " " << model.actors[i].origin.y << " " << model.actors[i].origin.z;
    }
    std::vector<std::string> decals;
    for (const String& decal : Decals(map))
        decals.push_back(decal.CStr());
    if (decals != model.decals)
        return ::testing::AssertionFailure() << "decals";
    return ::testing::AssertionSuccess();
}

class EdMapUndoPropertyTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        // The run undoes everything to the start, so no step may drop out of the history. 2500
        // commands of at most three steps each give 7500, far below 1048576.
        map->SetLimit(1 << 20);
        map->settings.ignoreGroups = true;
        map->settings.chainVertices = false;
        // The model starts from the brushes the fixture made, so brush indexes agree from the
        // first step.
        for (const RefPtr<EdBrush>& brush : map->brushes)
            model.brushes.emplace_back(brush->polys.begin(), brush->polys.end());
        model.materials.push_back("");
    }

    // The argument must be above zero, as the remainder by zero is undefined; callers check for
    // empty lists first. The raw generator output is used instead of a standard distribution,
    // whose results may differ between library implementations.
    int Random(int n) { return int(rng() % uint32_t(n)); }
    // Whole numbers from 0 to 5 are exact as floats, and with so few of them vertices often
    // coincide, which duplicate removal and vertex chaining need in order to have something to do.
    float RandomCoord() { return float(Random(6)); }

    // An editable brush: 0 or one added by the sequence.
    int32_t PickBrush() { return map->brushes.Count() > 3 && Random(3) == 0 ? 3 + Random(map->brushes.Count() - 3) : 0; }

    // A random poly of the editable brushes, false when there is none.
    bool PickPoly(int32_t& b, int32_t& p)
    {
        // With five brushes, PickBrush returns 3 or 4 in one draw out of three and 0 otherwise.
        // Brushes 1 and 2 are never returned, and with three brushes or fewer the result is 0.
        b = PickBrush();
        if (map->Brush(b).polys.Count() == 0)
            return false;
        p = Random(map->Brush(b).polys.Count());
        return true;
    }

    // Makes one action an outermost undo group of its own, so it counts as one undo step and its
    // end triggers the clean-up that MapModel::Validate repeats. The caller builds the action
    // before the group opens, from the state before the change.
    void Group(const char* label, EdUndoAction* action)
    {
        map->BeginUndoGroup(String::StringFromCStr(label));
        map->Add(action);
        map->EndUndoGroup();
    }

    void Step();
    void MapCommand();
    // The undo steps the last command may record; most record one.
    int32_t commandSteps = 1;
    void MapCommandOnSelection();

    // The map's geometry commands are checked by their own tests; after one
    // the model takes the map's state, so the sequence goes on and the
    // command joins the undo and redo checks.
    void AdoptMap()
    {
        model.brushes.clear();
        for (const RefPtr<EdBrush>& brush : map->brushes)
            model.brushes.emplace_back(brush->polys.begin(), brush->polys.end());
        model.materials.clear();
        for (int32_t i = 0; i < map->materials.Count(); i++)
            model.materials.push_back(map->materials.KeyAt(i).CStr());
        // The decal list is not taken over from the map, so MatchesModel still checks that a map
        // command leaves the decals alone.
        model.actors.clear();
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            model.actors.push_back({ child->GetClass()->name.ToString().CStr(), MapActors::GetVec3(child.Get(), "origin") });
    }

    // A fresh selection of up to three polys of one brush with random vertex
    // marks, maybe an actor, and a random edit mode.
    void RandomSelection()
    {
        map->RefreshSelection();
        map->settings.editMode = 1 + Random(3);
        int32_t b = 0, p = 0;
        if (PickPoly(b, p)) {
            for (int i = 0, n = 1 + Random(3); i < n; i++) {
                // PickPoly served to choose a brush that has polys; its p is not used. The same q
                // may be drawn again, so fewer than n different polys may end up selected.
                int32_t q = Random(map->Brush(b).polys.Count());
                map->SelectPoly(b, q, false);
                for (EdPolyVertex& v : map->Poly(b, q).verts)
                    if (Random(2) == 0)
                        v.flags |= EdPolyVertex::VertexSelected;
            }
        }
        if (!model.actors.empty() && Random(3) == 0)
            map->SelectActor(map->mapContainer->children[Random(int(model.actors.size()))].Get(), false, true);
        // The vertex marks were written straight into the polys, past the map's selection
        // functions, so the bounds are computed once more after the last change to the selection.
        map->UpdateSelectionBounds();
    }

    // The model's material index of the name, added when new.
    int32_t ModelMaterial(const std::string& name)
    {
        // A new name goes to the end and existing indexes stay valid. With {"", "m2"}, looking up
        // "m0" appends it and returns 2, while "m2" still returns 1.
        auto found = std::find(model.materials.begin(), model.materials.end(), name);
        if (found == model.materials.end())
            found = model.materials.insert(model.materials.end(), name);
        return int32_t(found - model.materials.begin());
    }

    // Selects one to three polys of brush b (the sequence's polys have no
    // links and groups are ignored, so no companions come along).
    std::vector<int32_t> SelectSome(int32_t b)
    {
        map->RefreshSelection();
        std::vector<int32_t> chosen;
        for (int i = 0, n = 1 + Random(3); i < n; i++) {
            int32_t q = Random(map->Brush(b).polys.Count());
            // A poly drawn twice is listed once. Otherwise the model would apply a relative
            // operation, such as the rotation by 30, to it twice. The list keeps the order of
            // drawing, and brush b must have at least one poly.
            if (std::find(chosen.begin(), chosen.end(), q) == chosen.end())
                chosen.push_back(q);
        }
        for (int32_t q : chosen)
            map->SelectPoly(b, q, false);
        return chosen;
    }

    // One of the attribute commands of the polygon panel on a selection.
    void SurfaceCommand(int32_t b)
    {
        std::vector<int32_t> chosen = SelectSome(b);
        std::vector<EdPoly>& polys = model.brushes[b];
        switch (Random(5)) {
        case 0: {
            std::string name = "m" + std::to_string(Random(4));
            map->ApplyMaterial(String::StringFromCStr(name.c_str()));
            int32_t index = ModelMaterial(name);
            for (int32_t q : chosen)
                polys[q].materialIndex = index;
            break;
        }
        case 1: {
            const uint64_t choices[] = { EdPoly::NoShadow, EdPoly::Portal, EdPoly::Ladder, EdPoly::Structural };
            uint64_t mask = choices[Random(4)] | choices[Random(4)];
            uint64_t value = choices[Random(4)];   // may lie outside the mask
            map->ApplyFlags(value, mask);
            // The value is not cut down to the mask. With mask Ladder and value Portal, Ladder is
            // cleared, Portal is set and the other bits stay.
            for (int32_t q : chosen)
                polys[q].flags = value | (polys[q].flags & ~mask);
            break;
        }
        case 2: {
            Name item = Name::FromCStr(Random(2) ? "ladder" : "water");
            map->ApplyItem(item);
            for (int32_t q : chosen)
                polys[q].item = item;
            break;
        }
        case 3: {
            struct Op { int32_t op; float a, b; };
            const Op ops[] = { { EdPoly::TexOpScaleU, 0.5f, 0 }, { EdPoly::TexOpRotate, 30, 0 },
                               { EdPoly::TexOpPanV, 0.25f, 0 }, { EdPoly::TexOpReset, 0, 1.5f } };
            const Op& op = ops[Random(4)];
            map->ApplyTexOp(op.op, op.a, op.b);
            for (int32_t q : chosen)
                polys[q].ApplyTexOp(op.op, op.a, op.b);
            break;
        }
        default: {
            // The source may itself be one of the chosen polys. The loop then assigns its index to
            // itself, so the result does not depend on the order of chosen.
            int32_t source = Random(int32_t(polys.size()));
            bool wrap = Random(2) == 1;
            map->CopyMaterial(PolyKey{ b, source }, Random(2) == 1, wrap);
            // With wrap set, the model expects each material index to stay as it is. The value of
            // the other random argument makes no difference to the attributes compared here.
            if (!wrap)
                for (int32_t q : chosen)
                    polys[q].materialIndex = polys[source].materialIndex;
            break;
        }
        }
    }

    // The commit drops coincident neighbours that a drag leaves in the
    // dragged polys and deletes one left with no vertices; chained polys
    // follow when chaining is on.
    void FinishDragModel(int32_t b, const std::vector<int32_t>& dragged, bool chain,
                         const std::vector<std::pair<Geom::Vec3, Geom::Vec3>>& shifts)
    {
        std::vector<int32_t> doomed;
        for (int32_t r : dragged) {
            // The shortened polys stay in place for now, because ChainModel still uses the indexes
            // in dragged. Nothing is erased until both passes are done.
            model.brushes[b][r].RemoveDuplicateVertices(EdPoly::kPointEpsilon);
            if (model.brushes[b][r].verts.Count() == 0)
                doomed.push_back(r);
        }
        if (chain)
            ChainModel(b, dragged, shifts, doomed);
        // Erasing from the highest index down keeps the remaining ones valid: for 1 and 4, erasing
        // 1 first would turn 4 into 3. No index occurs twice, since callers pass distinct dragged
        // polys and ChainModel skips those.
        std::sort(doomed.begin(), doomed.end());
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
            model.brushes[b].erase(model.brushes[b].begin() + *it);
    }

    // Vertex chaining as a drag's commit must do it: the other polys of the
    // brush that sit exactly on a moved vertex's old position follow it, a
    // poly left without vertices joins doomed.
    void ChainModel(int32_t b, const std::vector<int32_t>& dragged,
                    const std::vector<std::pair<Geom::Vec3, Geom::Vec3>>& shifts, std::vector<int32_t>& doomed)
    {
        // This box around the old positions of the moved vertices only serves to skip distant
        // polys quickly. The small margin keeps polys that just touch it; whether a vertex follows
        // is decided by exact equality further down.
        Geom::Box3 box;
        for (const auto& shift : shifts)
            box.AddPoint(shift.first);
        box.Inflate(0.01f);
        std::vector<EdPoly>& polys = model.brushes[b];
        // Only polys of a dragged poly's chain follow, and a linked poly
        // only when the drag touches its link brush.
        std::vector<uint32_t> chains;
        std::vector<int32_t> links;
        for (int32_t j : dragged) {
            chains.push_back(polys[j].chainId);
            if (polys[j].linkBrush >= 0)
                links.push_back(polys[j].linkBrush);
        }
        auto has = [](const auto& list, auto value) { return std::find(list.begin(), list.end(), value) != list.end(); };
        for (int32_t j = 0; j < int32_t(polys.size()); j++) {
            EdPoly& poly = polys[j];
            if (std::find(dragged.begin(), dragged.end(), j) != dragged.end() || !has(chains, poly.chainId))
                continue;
            // A linked poly follows when a dragged poly has the same link brush, or when a dragged
            // poly is linked to brush b itself. Polys without a link pass this test.
            if (poly.linkBrush >= 0 && !has(links, poly.linkBrush) && !has(links, b))
                continue;
            // This relies on the stored bounds being current, which is why the model calls
            // UpdateBounds after it moves vertices. Boxes separated on any one axis cannot share a
            // vertex.
            const Geom::Box3& pb = poly.bounds;
            if (pb.minv.x > box.maxv.x || pb.maxv.x < box.minv.x || pb.minv.y > box.maxv.y ||
                pb.maxv.y < box.minv.y || pb.minv.z > box.maxv.z || pb.maxv.z < box.minv.z)
                continue;
            bool changed = false;
            for (EdPolyVertex& v : poly.verts) {
                const Geom::Vec3* to = nullptr;
                // There is no break, so when two shifts start from the same old position the later
                // one wins.
                for (const auto& shift : shifts)
                    if (v.pos.x == shift.first.x && v.pos.y == shift.first.y && v.pos.z == shift.first.z)
                        to = &shift.second;
                // The position is written after all shifts have been compared, so a vertex moves
                // at most once. With shifts A to B and B to C, a vertex at A ends at B and does
                // not run on to C.
                if (to) {
                    v.pos = *to;
                    changed = true;
                }
            }
            if (!changed)
                continue;
            // Duplicates go first, so the plane, bounds and texture coordinates are computed from
            // the vertices that remain.
            poly.RemoveDuplicateVertices(EdPoly::kPointEpsilon);
            // Only noted here, since erasing now would shift the indexes that the loop and dragged
            // rely on.
            if (poly.verts.Count() == 0)
                doomed.push_back(j);
            poly.FitPlane(EdPoly::kPlaneEpsilon);
            poly.UpdateBounds();
            poly.UpdateTexCoords();
        }
    }

    void TransformDrag(int32_t b);

    // Seeded again at the start of each seed's run, so the seed and step in a failure message are
    // enough to repeat the sequence with the same build.
    std::mt19937 rng;
    MapModel model;
};

// A rotate, resize or shear drag of a few polys of brush b and maybe an
// actor, committed or cancelled. Rotations and scales use integer matrices
// and pivots, so the model's arithmetic is exact.
void EdMapUndoPropertyTest::TransformDrag(int32_t b)
{
    std::vector<int32_t> chosen = SelectSome(b);
    int actor = !model.actors.empty() && Random(2) ? Random(int(model.actors.size())) : -1;
    if (actor >= 0)
        map->SelectActor(map->mapContainer->children[actor].Get(), false, true);
    bool chain = Random(2) == 1;
    map->settings.chainVertices = chain;
    map->BeginPendingEdits();

    // The drag is worked out on copies and the model is left untouched, so a cancelled drag needs
    // no repair: the function just returns and the old model is the expected result.
    std::vector<EdPoly> moved;
    for (int32_t q : chosen)
        moved.push_back(model.brushes[b][q]);
    Geom::Vec3 origin = actor >= 0 ? model.actors[actor].origin : Geom::Vec3{ 0, 0, 0 };
    const char* label = "Rotate";
    bool refit = true;   // an inverted resize leaves the polys as they were
    switch (Random(3)) {
    case 0: {
        // A quarter turn about z, a quarter turn about x, and a scale by 2 in x and y. Their
        // entries are 0, 1, -1 or 2, so small whole coordinates stay exact.
        const Geom::Mat3 matrices[] = { { { { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } } },
                                        { { { 1, 0, 0 }, { 0, 0, 1 }, { 0, -1, 0 } } },
                                        { { { 2, 0, 0 }, { 0, 2, 0 }, { 0, 0, 1 } } } };
        const Geom::Mat3& m = matrices[Random(3)];
        Geom::Vec3 pivot = { RandomCoord(), RandomCoord(), RandomCoord() };
        // Two calls with the same matrix must have the effect of one: a rotation is measured from
        // the start of the drag and does not add up. The model therefore turns its copies once.
        // The shear below is called twice for the same reason.
        map->RotateSelection(pivot, m);
        map->RotateSelection(pivot, m);
        // Texture axes take the inverse transpose, so the product of an axis and a point relative
        // to the texture origin stays the same. Under the scale by 2, the axis (1, 0, 0) becomes
        // (0.5, 0, 0) while a point at local x 2 moves to 4, and the product is 2 before and
        // after.
        Geom::Mat3 n = m.Inverse().Transposed();
        auto turn = [&](Geom::Vec3& v) {
            Geom::Vec3 local = v - pivot;
            local.MultiplyMat3(m);
            v = local + pivot;
        };
        for (EdPoly& poly : moved) {
            for (EdPolyVertex& v : poly.verts)
                turn(v.pos);
            turn(poly.texOrigin);
            poly.texU.MultiplyMat3(n);
            poly.texV.MultiplyMat3(n);
        }
        turn(origin);
        break;
    }
    case 1: {
        Geom::Box3 start = map->selectionBounds;
        Geom::Box3 target = start;
        // One draw in four pulls the side inwards by 20, enough to turn a selection narrower than
        // that inside out. The others widen it by 1 or 2.
        Geom::Vec3 delta = { Random(4) == 0 ? -20.0f : float(1 + Random(2)), 0, 0 };
        target.maxv.x += delta.x;
        map->ResizeSelection(delta, start, start.maxv + Geom::Vec3{ 1, 0, 0 });
        label = "Resize";
        // For a box from x 0 to 1, a delta of -20 puts the maximum at -19, below the minimum, and
        // nothing may change, the actor's origin included. This is tested and not assumed from the
        // delta, because earlier steps can make a selection wider than 20.
        refit = target.minv.x <= target.maxv.x;
        if (!refit)
            break;
        for (EdPoly& poly : moved)
            for (EdPolyVertex& v : poly.verts)
                v.pos = EdPoly::RemapPoint(v.pos, start, target);
        origin = EdPoly::RemapPoint(origin, start, target);
        break;
    }
    default: {
        Geom::Box3 start = map->selectionBounds;
        Geom::Vec3 delta = { 0, 0, float(1 + Random(2)) }, handle = start.maxv + Geom::Vec3{ 1, 1, 1 };
        Geom::Vec3 direction = { 0, 0, 1 };
        map->ShearSelection(delta, start, handle, direction);
        map->ShearSelection(delta, start, handle, direction);
        for (EdPoly& poly : moved)
            for (EdPolyVertex& v : poly.verts)
                v.pos = EdMap::ShearPoint(v.pos, delta, start, handle, direction);
        origin = EdMap::ShearPoint(origin, delta, start, handle, direction);
        label = "Shear";
        break;
    }
    }
    // One drag in three is cancelled. Returning here leaves the model as it was, and MatchesModel
    // then checks that the map went back to the state before the drag.
    if (Random(3) == 0) {
        map->FlushPendingEdits();
        return;
    }
    map->CommitPendingEdits(String::StringFromCStr(label));
    std::vector<std::pair<Geom::Vec3, Geom::Vec3>> shifts;
    // The shifts need the old positions, so each poly's vertices are compared with the moved copy
    // before that copy replaces it. Vertices whose bits did not change yield no shift and pull no
    // neighbours along.
    for (size_t i = 0; i < chosen.size(); i++) {
        EdPoly& poly = model.brushes[b][chosen[i]];
        for (int32_t j = 0; j < poly.verts.Count(); j++)
            if (std::memcmp(&poly.verts[j].pos, &moved[i].verts[j].pos, sizeof(Geom::Vec3)) != 0)
                shifts.push_back({ poly.verts[j].pos, moved[i].verts[j].pos });
        // The plane is fitted after the last vertex change. An inverted resize skips this, since
        // refitting could alter the stored normal of polys that must stay as they were.
        if (refit) {
            moved[i].FitPlane(EdPoly::kPlaneEpsilon);
            moved[i].UpdateBounds();
            moved[i].UpdateTexCoords();
        }
        poly = moved[i];
    }
    FinishDragModel(b, chosen, chain, shifts);
    if (actor >= 0)
        model.actors[actor].origin = origin;
}

void EdMapUndoPropertyTest::Step()
{
    // About a quarter of the steps run a geometry command whose result the model copies. The rest
    // are predicted by the model alone, and only for these does MatchesModel check the geometry
    // independently.
    if (Random(4) == 0) {
        MapCommand();
        AdoptMap();
        return;
    }
    int32_t b = 0, p = 0;
    // Values 21 to 24 have no case of their own and go to the default, so a plain move is drawn
    // four times as often as a case with a single number.
    switch (Random(25)) {
    case 0:
    case 1: {
        b = PickBrush();
        EdPoly square = MakeSquare(RandomCoord(), RandomCoord(), RandomCoord(), 1);
        map->AddPoly(b, square, true);
        model.brushes[b].push_back(square);
        break;
    }
    case 2:
        // At seven brushes this step does nothing and records nothing; the test's main loop allows
        // for steps without an undo entry.
        if (map->brushes.Count() < 7) {
            Group("Paste", new AddEmptyBrushAction);
            model.brushes.emplace_back();
        }
        break;
    case 3:
        if (PickPoly(b, p)) {
            // The action gets the poly before and after the change. The model only clears its
            // poly, and Validate then erases it, as the end of the undo group must do in the map.
            EdPoly emptied = map->Poly(b, p);
            emptied.Clear();
            Group("Empty", new ModifyPolyAction(b, p, map->Poly(b, p), emptied));
            model.brushes[b][p].Clear();
        }
        break;
    case 4:
        if (PickPoly(b, p)) {
            Group("Delete", new RemovePolyAction(b, p));
            model.brushes[b].erase(model.brushes[b].begin() + p);
        }
        break;
    case 5:
        if (PickPoly(b, p)) {
            Group("Flip normals", new FlipPolyAction(b, p));
            model.brushes[b][p].Flip();
        }
        break;
    case 6: {
        if (!PickPoly(b, p))
            break;
        std::vector<int32_t> chosen = SelectSome(b);
        map->GroupSelection();
        // Polys that all share one existing group are ungrouped; any other mix gets a new group.
        // Chosen ids 2, 2 become -1, while 2, -1 with a largest id of 2 in the map become 3.
        int32_t first = model.brushes[b][chosen[0]].groupId;
        bool ungroup = first >= 0;
        for (int32_t q : chosen)
            ungroup = ungroup && model.brushes[b][q].groupId == first;
        int32_t id = -1;
        if (!ungroup) {
            // The new id has to be unique across all brushes, not just in b. With no group
            // present, id starts at -1 and the first group becomes 0. Gaps left by regrouping are
            // closed by Validate at the end of the step.
            for (auto& brush : model.brushes)
                for (EdPoly& poly : brush)
                    id = std::max(id, poly.groupId);
            id++;
        }
        for (int32_t q : chosen)
            model.brushes[b][q].groupId = id;
        break;
    }
    case 7:
        if (PickPoly(b, p)) {
            std::string name = "m" + std::to_string(Random(4));
            map->BeginUndoGroup(String::StringFromCStr("Apply material"));
            // The map's index and the one from ModelMaterial are found separately, so a material
            // added at a different place shows up as a mismatch.
            int32_t index = map->FindOrAddMaterial(String::StringFromCStr(name.c_str()));
            map->Add(new SetPolyMaterialAction(b, p, index));
            map->EndUndoGroup();
            model.brushes[b][p].materialIndex = ModelMaterial(name);
        }
        break;
    case 8:
        if (PickPoly(b, p)) {
            const uint64_t choices[] = { EdPoly::NoShadow, EdPoly::Portal, EdPoly::Ladder, EdPoly::Invisible };
            uint64_t mask = choices[Random(4)] | choices[Random(4)];
            // Here the bits always lie within the mask, unlike in SurfaceCommand. With mask
            // NoShadow and Portal and bits Portal, Portal is set and NoShadow cleared; bits may
            // also be 0, which only clears.
            uint64_t bits = mask & choices[Random(4)];
            Group("Apply flags", new SetPolyFlagsAction(b, p, bits, mask));
            model.brushes[b][p].flags = (model.brushes[b][p].flags & ~mask) | bits;
        }
        break;
    case 9: {
        const char* classes[] = { "Engine::Actor", "Engine::Light", "Engine::Brush" };
        const char* className = classes[Random(3)];
        Geom::Vec3 origin = { RandomCoord(), RandomCoord(), RandomCoord() };
        // AddActor opens an undo group itself and groups do not nest, so it is called without one.
        map->AddActor(Name::FromCStr(className), origin, true);
        model.actors.push_back({ className, origin });
        break;
    }
    case 10:
        if (!model.actors.empty()) {
            int i = Random(int(model.actors.size()));
            Group("Delete", new RemoveActorAction(map->mapContainer->children[i].Get()));
            model.actors.erase(model.actors.begin() + i);
        }
        break;
    case 11:
        if (!model.actors.empty()) {
            int from = Random(int(model.actors.size())), to = Random(int(model.actors.size()));
            Group("Reorder entity", new ReorderActorAction(from, to));
            // The target index counts after the removal. Moving 0 to 2 in A, B, C first leaves B,
            // C and then inserts A at 2, giving B, C, A. As to is below the old size, the insert
            // position is at most the end of the shortened list.
            ActorModel moved = model.actors[from];
            model.actors.erase(model.actors.begin() + from);
            model.actors.insert(model.actors.begin() + to, moved);
        }
        break;
    case 12:
        if (!model.actors.empty()) {
            int i = Random(int(model.actors.size()));
            // The class may be the one the actor already has. Only className changes in the model,
            // so the actor must keep its place among the children and its origin.
            const char* className = Random(2) ? "Engine::Light" : "Engine::Actor";
            Group("Change class",
                  new ChangeActorClassAction(map->mapContainer->children[i].Get(), Name::FromCStr(className)));
            model.actors[i].className = className;
        }
        break;
    case 13:
        if (!model.actors.empty()) {
            int i = Random(int(model.actors.size()));
            // From -50 to 49, passed to the map as text. The path origin.y addresses a single
            // component, so x and z must stay as they are.
            int value = Random(100) - 50;
            map->BeginUndoGroup(String::StringFromCStr("Edit property"));
            map->RecordPropertyChange(map->mapContainer->children[i].Get(), Name::FromCStr("origin.y"),
                                      String::Printf("%d", value));
            map->EndUndoGroup();
            model.actors[i].origin.y = float(value);
        }
        break;
    case 14: {
        // An empty list can only be appended to, because inserting and deleting need an existing
        // element to point at.
        int kind = model.decals.empty() ? 0 : Random(3);
        int index = model.decals.empty() ? 0 : Random(int(model.decals.size()));
        map->BeginUndoGroup(String::StringFromCStr("Edit array"));
        // kind selects an entry here and is compared with the ArrayElementAction values below, so
        // the order of this list has to agree with those values.
        const int32_t operations[] = { EdMap::kArrayAppend, EdMap::kArrayInsert, EdMap::kArrayDelete };
        map->RecordArrayChange(map->FindMapInfo(), Name::FromCStr("decalMaterials"), operations[kind], index);
        map->EndUndoGroup();
        if (kind == ArrayElementAction::Append)
            model.decals.push_back("");
        else if (kind == ArrayElementAction::InsertAt)
            model.decals.insert(model.decals.begin() + index, "");
        else
            model.decals.erase(model.decals.begin() + index);
        break;
    }
    case 15:
        if (PickPoly(b, p)) {
            int axis = Random(3);
            float at = RandomCoord();
            bool lock = Random(2) == 1;
            Group("Flip axis", new MirrorPolyAction(b, p, axis, at, lock));
            model.brushes[b][p].Mirror(axis, at, lock);
        }
        break;
    case 16:
        if (PickPoly(b, p)) {
            // The second axis always differs from the first: first = 2 with a draw of 1 gives (2 +
            // 1 + 1) % 3 = 1.
            int first = Random(3), second = (first + 1 + Random(2)) % 3;
            Geom::Vec3 pivot = { RandomCoord(), RandomCoord(), RandomCoord() };
            Group("Swap axes", new SwapAxesAction(b, p, first, second, pivot, false));
            model.brushes[b][p].SwapAxes(first, second, pivot, false);
        }
        break;
    case 17:
        if (PickPoly(b, p)) {
            Name item = Name::FromCStr(Random(2) ? "ladder" : "water");
            Group("Apply item", new SetPolyItemAction(b, p, item));
            model.brushes[b][p].item = item;
        }
        break;
    case 18:
        if (PickPoly(b, p)) {
            int32_t op = Random(2) ? EdPoly::TexOpRotate : EdPoly::TexOpPanU;
            Group("Apply tex op", new TexOpAction(b, p, op, 90, 0));
            model.brushes[b][p].ApplyTexOp(op, 90.0f, 0.0f);
        }
        break;
    case 19:
        // PickPoly makes sure that brush b has polys, which SelectSome needs for its random index.
        // TransformDrag below depends on the same check.
        if (PickPoly(b, p))
            SurfaceCommand(b);
        break;
    case 20:
        if (PickPoly(b, p))
            TransformDrag(b);
        break;
    default: {
        // A drag of one or two polys of a brush and maybe an actor,
        // committed or cancelled.
        if (!PickPoly(b, p))
            break;
        map->RefreshSelection();
        // q may equal p; the poly is then moved once, and the moved list below holds it only once.
        int32_t q = Random(map->Brush(b).polys.Count());
        map->SelectPoly(b, p, false);
        map->SelectPoly(b, q, false);
        int actor = !model.actors.empty() && Random(2) ? Random(int(model.actors.size())) : -1;
        if (actor >= 0)
            map->SelectActor(map->mapContainer->children[actor].Get(), false, true);
        Geom::Vec3 delta = { float(Random(3) - 1), float(Random(3) - 1), float(Random(3)) };
        bool chain = Random(2) == 1;
        map->settings.chainVertices = chain;
        map->BeginPendingEdits();
        // Moves add up, unlike rotations and shears, so two calls shift the selection by twice the
        // delta. The delta can also be zero, in which case the drag changes no position.
        map->MoveSelection(delta);
        map->MoveSelection(delta);
        if (Random(3) == 0) {
            map->FlushPendingEdits();
            break;
        }
        map->CommitPendingEdits(String::StringFromCStr("Move selection"));
        std::vector<int32_t> moved = { p };
        if (q != p)
            moved.push_back(q);
        std::vector<std::pair<Geom::Vec3, Geom::Vec3>> shifts;   // old to new, later ones win
        for (int32_t r : moved) {
            EdPoly& poly = model.brushes[b][r];
            std::vector<Geom::Vec3> old;
            for (const EdPolyVertex& v : poly.verts)
                old.push_back(v.pos);
            for (int step = 0; step < 2; step++) {
                // Each of the two moves is replayed separately, because the plane is refitted and
                // the texture axes realigned after each one. The normal is saved before FitPlane
                // replaces it, as RealignTexAxes needs the previous one.
                Geom::Vec3 normal = poly.plane.n;
                for (EdPolyVertex& v : poly.verts)
                    v.pos = v.pos + delta;
                poly.UpdateBounds();
                poly.FitPlane(EdPoly::kPlaneEpsilon);
                poly.RealignTexAxes(normal);
            }
            // Chained neighbours still sit at the positions from before the drag, so a shift runs
            // from there to the final position and leaves out the one between.
            for (int32_t j = 0; j < poly.verts.Count(); j++)
                if (std::memcmp(&old[j], &poly.verts[j].pos, sizeof old[j]) != 0)
                    shifts.push_back({ old[j], poly.verts[j].pos });
        }
        FinishDragModel(b, moved, chain, shifts);
        // Added in two steps like the map's two moves, so any rounding would be the same.
        if (actor >= 0)
            model.actors[actor].origin = model.actors[actor].origin + delta + delta;
        break;
    }
    }
    // Every branch that predicts its result ends here, including those that did nothing. The map
    // commands return earlier, as their state is copied from a map that has already been cleaned
    // up.
    model.Validate();
}

void EdMapUndoPropertyTest::MapCommand()
{
    // RandomSelection sets a random edit mode, which must not carry over into the steps predicted
    // by the model.
    int32_t mode = map->settings.editMode;
    MapCommandOnSelection();
    map->settings.editMode = mode;
    // Clears the selection and the vertex marks, so the next step starts without them and AdoptMap
    // copies polys that carry no marks.
    map->RefreshSelection();
    for (const RefPtr<EdBrush>& brush : map->brushes)
        for (EdPoly& poly : brush->polys)
            poly.ClearVertexSelection();
}

void EdMapUndoPropertyTest::MapCommandOnSelection()
{
    RandomSelection();
    Geom::Vec3 point = { RandomCoord(), RandomCoord(), RandomCoord() };
    // Revolve, duplicate and paste multiply polys, and a paste adds a brush
    // for every brush of its clipboard: past a few dozen polys or ten
    // brushes the sequence deletes instead, so the map stays small. The
    // light hints replace their own brush, so they may run on a full map.
    int64_t polys = 0;
    for (const auto& brush : model.brushes)
        polys += int64_t(brush.size());
    int command = Random(35);
    if ((polys > 48 || map->brushes.Count() > 10) && command != 34)
        command = 2;
    switch (command) {
    case 0: map->CleanupGeometry(); break;
    case 1: map->Merge(); break;
    case 2: map->DeleteSelectedPolys(); break;
    case 3:
        // The commands around this one are called without a group. Here one is opened so that all
        // the duplicates cleared become a single undo step.
        map->BeginUndoGroup(String::StringFromCStr("Clear duplicates"));
        map->ClearOppositeDuplicates();
        map->EndUndoGroup();
        break;
    case 4:
        map->settings.revolveSteps = 1 + Random(3);
        map->settings.revolveArc = Random(2) ? 90 : 360;
        map->settings.revolveHeightIncrement = float(Random(2));
        map->settings.revolveStairs = Random(2) == 1;
        map->Revolve(point, Random(2) ? Geom::Vec3{ 0, 0, 1 } : Geom::Vec3{ 1, 0, 0 });
        break;
    case 5: map->FlipAxis(Random(3)); break;
    case 6: map->FlipNormals(); break;
    case 7: map->InsertVertex(point, Random(4) - 1, 1.0f); break;
    case 8: map->AssignPolysToBrush(); break;
    case 9: map->SewVertices(); break;
    case 10: map->WeldVertices(Random(2) == 1); break;
    case 11: map->SnapSelectionToGrid(); break;
    case 12: map->SplitEdges(); break;
    case 13: map->SplitPolys(); break;
    // The first axis is 0 or 1 and the second 2, so they always differ.
    case 14: map->SwapAxes(Random(2), 2); break;
    case 15: map->Triangulate(Random(2) == 1, false); break;
    case 16: map->DeleteSelection(false); break;
    case 17: map->DuplicateSelection(Random(2) == 1, Random(2) == 1); break;
    case 18:
    case 19: {
        // A separate map serves as the clipboard and goes away with clip at the end of this case.
        // Half of the pastes pass a target point, the others null.
        RefPtr<EdMap> clip(new EdMap(nullptr, nullptr));
        map->CopySelectionTo(*clip);
        map->Paste(*clip, Random(2) ? &point : nullptr);
        break;
    }
    case 20: map->ChangeClass(Name::FromCStr(Random(2) ? "Engine::Light" : "Engine::Brush")); break;
    case 21:
        // The target index runs from 0 to 4 whatever the number of actors, so it may lie past the
        // end. AdoptMap takes whatever order results.
        if (!model.actors.empty())
            map->ReorderActor(map->mapContainer->children[Random(int(model.actors.size()))]->name.ToString(), Random(5));
        break;
    case 22:
        if (Random(2))
            map->BuildSimplePatch(1 + Random(4), 1 + Random(4));
        else
            map->BuildPatchFromQuads(2 + Random(3), 2 + Random(3));
        break;
    case 23:
        switch (Random(5)) {
        case 0: map->BuildBevelPatch(); break;
        case 1: map->BuildCylinderPatch(); break;
        case 2: map->BuildEndCapPatch(); break;
        case 3: map->BuildSmoothCylinderPatch(); break;
        default: map->CapPatches(); break;
        }
        break;
    case 24: map->ConvexHull(false); break;
    case 25: map->ConvexHullChain(false); break;
    case 26: map->BuildOrientedBox(); break;
    case 27: map->SubdividePatches(1 + Random(3)); break;
    case 28: map->TransposePatch(); break;
    case 29: map->BakePatchesToPolys(); break;
    case 30:
    case 31:
        map->settings.roomExtrudeMode = Random(2) == 1;
        map->Extrude(command == 31);
        break;
    case 32: {
        // A paint stroke of a few steps, committed as one step. Planting
        // (mode 10) records an actor per plant and has tests of its own.
        int32_t mode = Random(11);
        // The draw gives 0 to 10, and 10 is replaced by 11, which leaves out the planting mode.
        map->settings.paintMode = mode < 10 ? mode : 11;
        map->settings.paintRadius = 0.5f + float(Random(4));
        map->settings.paintStrength = 0.25f * float(1 + Random(4));
        // One to three dabs: k counts down from a draw of 0, 1 or 2 and includes 0.
        for (int k = Random(3); k >= 0; k--)
            map->PaintAt({ RandomCoord(), RandomCoord(), RandomCoord() }, Random(2) == 1);
        map->CommitPendingEdits(String::StringFromCStr("Paint"));
        break;
    }
    case 33: {
        // Two triangles in groups a and b share vertices 1 and 3; OBJ counts vertices from 1. When
        // point is the origin, vertex 4 falls on vertex 1 and the second triangle has no area, so
        // the import meets degenerate input too.
        char text[256];
        std::snprintf(text, sizeof text, "v %g %g %g\nv %g %g %g\nv %g %g %g\nv 0 0 0\ng a\nf 1 2 3\ng b\nf 1 3 4\n",
                      point.x, point.y, point.z, point.x + 1, point.y, point.z, point.x, point.y + 1, point.z + 1);
        MemoryStream stream(text);
        map->ImportObj(&stream, { 1, 1, 1 }, String::StringFromCStr("obj_"), Random(2) == 1);
        break;
    }
    case 34: {
        // The light hints delete the old hint brush, add the planes and make
        // them a CSG brush: up to three steps.
        if (auto* info = static_cast<Engine::MapInfo*>(map->FindMapInfo())) {
            // These settings are assigned directly, without an undo action. Snapshot does not hold
            // them, so the undo comparison is unaffected.
            info->editor.target->autoLightHintHeight = float(Random(4));
            info->editor.target->autoLightHintOffset = 0.5f * float(Random(3));
            info->editor.target->autoLightHintQuality = Random(7) - 5;
        }
        map->RebuildAutoLightHints();
        // An upper limit, not an exact number: the test accepts one to three new steps and
        // remembers how many there were.
        commandSteps = 3;
        break;
    }
    default: {
        // A CSG brush with its actor: the copy and delete commands take it
        // as a whole.
        // Groups do not nest: the actor is made here, not through AddActor.
        Name brushClass = Name::FromCStr("Engine::Brush");
        ObjectPtr<Core::Object> actor(ClassRegistry::CreateObject(brushClass));
        actor->name = map->mapContainer->MakeUniqueName(brushClass);
        MapActors::SetVec3(actor.Get(), "origin", point);
        map->BeginUndoGroup(String::StringFromCStr("Add brush"));
        map->Add(new AddActorAction(actor.Get()));
        RefPtr<EdBrush> brush(new EdBrush);
        brush->SetCsgOperation(Random(2) ? 2 : 5);
        map->Add(new AddBrushAction(brush.Get()));
        MapActors::SetInt(actor.Get(), "mapBrush", map->brushes.Count() - 1);
        map->AddPoly(map->brushes.Count() - 1, MakeSquare(point.x, point.y, point.z, 1), false);
        map->EndUndoGroup();
        break;
    }
    }
}

} // namespace

TEST_F(EdMapUndoPropertyTest, RandomEditsMatchTheModelAndUndoAndRedoExactly)
{
    const int kStepsPerSeed = 2500;
    for (uint32_t seed : { 1u, 2u, 3u, 4u }) {
        // Repeats the set-up for each seed, so no seed depends on the edits or settings the
        // previous one left behind.
        map->Clear();
        map->SetLimit(1 << 20);
        map->settings.ignoreGroups = true;
        map->settings.chainVertices = false;
        model = MapModel();
        for (const RefPtr<EdBrush>& brush : map->brushes)
            model.brushes.emplace_back(brush->polys.begin(), brush->polys.end());
        model.materials.push_back("");
        rng.seed(seed);

        // Each state after a command, with the undo steps that lead to it.
        std::vector<Snapshot> states = { Take(*map) };
        std::vector<int32_t> stepsTo = { 0 };
        for (int step = 0; step < kStepsPerSeed; step++) {
            int32_t position = map->GetState()->position;
            commandSteps = 1;
            Step();
            ASSERT_TRUE(MatchesModel(*map, model)) << "seed " << seed << " step " << step;
            // A step that recorded nothing, such as a cancelled drag, adds no state. If a command
            // changed the map without recording it, the difference can surface in the undo pass,
            // where the map no longer returns to the recorded state. Nothing is undone inside this
            // loop, so the position should only grow.
            if (map->GetState()->position != position) {
                int32_t added = map->GetState()->position - position;
                ASSERT_TRUE(added >= 1 && added <= commandSteps) << "seed " << seed << " step " << step;
                states.push_back(Take(*map));
                stepsTo.push_back(added);
            }
        }
        // Stopping at 1 lets states[at - 1] reach the start and keeps the unsigned index from
        // wrapping below zero. A command that took three steps is undone with three calls, and the
        // states in between are not compared.
        for (size_t at = states.size() - 1; at > 0; at--) {
            for (int32_t k = 0; k < stepsTo[at]; k++)
                ASSERT_TRUE(map->Undo());
            // Validation must find nothing left to change after an undo: if it altered the
            // document, the comparison below would fail.
            map->ValidateBrushes(false);
            ASSERT_TRUE(SameSnapshot(Take(*map), states[at - 1])) << "seed " << seed << " undo to " << at - 1;
        }
        // The counts in stepsTo must add up to the whole history, so a step that was recorded but
        // not counted would still be left to undo here.
        EXPECT_FALSE(map->CanUndo());
        for (size_t at = 1; at < states.size(); at++) {
            // Redo starts from the state the undo pass ended in, so stepsTo[at] calls lead from
            // states[at - 1] to states[at].
            for (int32_t k = 0; k < stepsTo[at]; k++)
                ASSERT_TRUE(map->Redo());
            map->ValidateBrushes(false);
            ASSERT_TRUE(SameSnapshot(Take(*map), states[at])) << "seed " << seed << " redo to " << at;
        }
        EXPECT_FALSE(map->CanRedo());
    }
}
