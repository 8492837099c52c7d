// One brush of the map into one brush model of the compiled map: polygons in
// render order, triangulated over deduplicated vertex data, joined into
// render batches and groups, their triangles reordered for the vertex cache,
// and the model's render and collision kd-trees.
#include "editor/map/EdMap.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/Polygon.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/MapFile.h"
#include "engine/resources/MaterialCache.h"
#include "engineexport/compile/PolyCompile.h"
#include "engineexport/model/VertexCacheOptimize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The lowest 64-bit value means no batch yet. RecordPoly also refuses negative batch numbers, so
// neither this value nor a negative groupId can cause a join.
constexpr int64_t kNoBatch = INT64_MIN;
constexpr float kTreeEpsilon = 1e-4f;
// A polygon needing more vertices than this is not given a vertex buffer; CompileBrush logs it and
// leaves it out.
constexpr int32_t kMaxPolyVertices = 65535;

// What one brush compile keeps between the polygons of its loop.
struct BrushCompile {
    Engine::MapFile* file;
    int32_t brushIndex;
    // Subtracted from the positions and bounds on their way into the file, so that the model is
    // stored relative to this point.
    Geom::Vec3 pivot;
    // Set anew for each polygon from its material, before its triangles are made; AddPackedVertex
    // reads it to choose the secondary uv.
    bool vertexLit = false;
    // The compiled polygon that later polygons of the same batch may join.
    int32_t previousPoly = -1;
    // Always set together with previousPoly, when RecordPoly appends a new compiled polygon; a
    // join leaves both unchanged.
    int64_t previousBatch = kNoBatch;
    int32_t joins = 0;
};

// Drops the low byte without rounding: 0xFFFF gives 255 and 0x80FF gives 128.
uint8_t HighByte(uint16_t channel)
{
    return uint8_t(channel >> 8);
}

// Puts each attribute of the vertex into the file's own list for it and packs the resulting
// indices into one record. The returned index is what the triangles store as a corner.
uint32_t AddPackedVertex(BrushCompile& compile, const EdPolyVertex& v)
{
    Engine::MapFile& file = *compile.file;
    Engine::MapPackedVertex packed;
    packed.position = uint32_t(file.AddVertex(v.pos - compile.pivot));
    packed.normal = uint32_t(file.AddNormal(v.normal));
    packed.tangent = uint32_t(file.AddTangent(v.tangent));
    packed.uv = uint32_t(file.AddUv(v.uv));
    int32_t lightmapUv = file.AddUv(v.lightmapUv);
    packed.lightmapUv = uint32_t(lightmapUv);
    // Red is the lowest byte and alpha the highest: full red and full alpha with no green or blue
    // give 0xFF0000FF.
    packed.colour = uint32_t(HighByte(v.weightR)) | uint32_t(HighByte(v.weightG)) << 8 |
                    uint32_t(HighByte(v.weightB)) << 16 | uint32_t(HighByte(v.weightA)) << 24;
    packed.extra = uint32_t(-1);
    packed.colour2 = 0;
    int32_t index = file.AddPackedVertex(packed);
    // One secondary uv per packed vertex: the lightmap uv, or for vertex-lit
    // materials the third uv pair.
    while (file.secondaryUvIndices.Count() < file.packedVertices.Count())
        file.secondaryUvIndices.Add(uint32_t(-1));
    file.secondaryUvIndices[index] = uint32_t(compile.vertexLit ? file.AddUv(v.lightmapUv2) : lightmapUv);
    return uint32_t(index);
}

void AddTriangle(BrushCompile& compile, const EdPolyVertex& a, const EdPolyVertex& b, const EdPolyVertex& c,
                 const Geom::Vec3& faceNormal, Array<Engine::MapTriangle>& out)
{
    Engine::MapTriangle tri;
    tri.a = AddPackedVertex(compile, a);
    tri.b = AddPackedVertex(compile, b);
    tri.c = AddPackedVertex(compile, c);
    // Only a placeholder: RecordPoly writes the real polygon index once it has decided between
    // appending and joining.
    tri.poly = 0;
    tri.normal = uint32_t(compile.file->AddNormal(faceNormal));
    out.Add(tri);
}

// Two triangles per cell of the tessellation grid, on the patch's own
// diagonal; cells with three or more hole corners stay open.
void TrianglesOfPatch(BrushCompile& compile, const EdPoly& poly, Array<Engine::MapTriangle>& out)
{
    Array<int32_t> indices;
    poly.GetTessTriangles(indices);
    for (int32_t i = 0; i + 2 < indices.Count(); i += 3) {
        const EdPolyVertex& a = poly.tessVerts[indices[i]];
        const EdPolyVertex& b = poly.tessVerts[indices[i + 1]];
        const EdPolyVertex& v = poly.tessVerts[indices[i + 2]];
        // The edges are crossed in this order so that corners running clockwise, seen from the
        // front, give a normal towards the viewer: a = (0,0,0), b = (0,1,0), v = (1,0,0) gives
        // (0,0,1). The negated test below drops zero-area triangles and also NaN lengths.
        Geom::Vec3 n = Geom::Cross(v.pos - a.pos, b.pos - a.pos);
        if (!(n.Length() > 0))
            continue;
        // A patch has no single plane, so each triangle stores its own geometric normal, unlike
        // plain polygons, which pass on their plane's normal.
        AddTriangle(compile, a, b, v, n.Normalized(), out);
    }
}

// The ear triangles of each piece; degenerate ones are dropped and counted.
void TrianglesOfPlainPoly(BrushCompile& compile, const EdPoly& poly, int32_t polyIndex, const Array<EdPoly>& pieces,
                          Array<Engine::MapTriangle>& out)
{
    // Only a planar polygon can hold its triangles to the plane normal; on a bent one a triangle
    // may tilt away from it and still be good.
    bool planar = poly.IsPlanar(EdPoly::kPlaneEpsilon);
    int32_t degenerate = 0;
    // Without grid pieces the polygon itself is the one piece.
    int32_t pieceCount = pieces.Count() > 0 ? pieces.Count() : 1;
    for (int32_t k = 0; k < pieceCount; k++) {
        const EdPoly& piece = pieces.Count() > 0 ? pieces[k] : poly;
        Geom::Polygon polygon;
        piece.GetPolygon(polygon);
        Geom::TriangleList triangles;
        polygon.Triangulate(triangles);
        for (const Geom::Triangle& fan : triangles) {
            // An entry may have more than three corners and is then split as a fan around its
            // first: four corners give (0,1,2) and (0,2,3).
            for (int32_t m = 2; m < fan.Count(); m++) {
                const EdPolyVertex& a = piece.verts[fan[0]];
                const EdPolyVertex& b = piece.verts[fan[m - 1]];
                const EdPolyVertex& c = piece.verts[fan[m]];
                Geom::Vec3 cross = Geom::Cross(c.pos - a.pos, b.pos - a.pos);
                // Catches corners at the same position, corners on one line, and a NaN area, for
                // which the comparison is false.
                bool bad = a.pos == b.pos || b.pos == c.pos || a.pos == c.pos || !(cross.Length() > 0);
                if (!bad && planar) {
                    float dot = Geom::Dot(cross.Normalized(), poly.plane.n);
                    // 0.9 allows about 25.8 degrees between the two normals. The absolute value
                    // lets a triangle of opposite winding pass, so this finds slivers with an
                    // unreliable normal, not flipped ones.
                    if (std::fabs(dot) < 0.9f) {
                        bad = true;
                        Log::Printf("tri_norm doesn't match poly plane => assuming degenerate; dot prod=%0.3f, "
                                    "surf=%0.6f brush=%d poly=%d",
                                    double(dot), double(cross.Length() * 0.5f), compile.brushIndex, polyIndex);
                    }
                }
                if (bad) {
                    degenerate++;
                    continue;
                }
                AddTriangle(compile, a, b, c, poly.plane.n, out);
            }
        }
    }
    if (degenerate != 0)
        Log::Printf("warning: %d degenerate tris skipped", degenerate);
}

// Appends the triangles as a new compiled polygon, or joins them to the
// previous one when both belong to one render batch and draw alike.
void RecordPoly(BrushCompile& compile, Engine::MapPoly record, int64_t batch, Array<Engine::MapTriangle>& triangles,
                int32_t polyIndex, HashMap<int32_t, int32_t>& indexMap)
{
    // The triangles of a compiled polygon must be one unbroken range of file.triangles. Only the
    // polygon appended last can be joined, so its range ends at the array's end and the new
    // triangles continue it.
    Engine::MapFile& file = *compile.file;
    int32_t target = -1;
    if (compile.previousPoly >= 0 && batch != kNoBatch && batch >= 0 && batch == compile.previousBatch &&
        (record.flags & EdPoly::GroupIsRenderBatch) != 0) {
        const Engine::MapPoly& previous = file.polys[compile.previousPoly];
        // The merged bit is left out of the flag comparison because the first join sets it on the
        // previous polygon; otherwise a third polygon would differ by that bit alone. Sky portals
        // are kept separate, and the summed triangle count must stay within the limit.
        bool same = previous.material == record.material && previous.lightmapPage == record.lightmapPage &&
                    previous.vertexBuffer == record.vertexBuffer &&
                    ((previous.flags ^ record.flags) & ~kCompiledPolyMerged) == 0 &&
                    ((previous.flags | record.flags) & EdPoly::SkyPortal) == 0 &&
                    int32_t(previous.triangleCount) + triangles.Count() <= kMaxPolyTriangles;
        // Planar and portal polygons additionally need the same plane index, so two coplanar
        // neighbours may join where two at an angle may not.
        if (same && (record.flags & (EdPoly::Planar | EdPoly::Portal)) != 0)
            same = previous.plane == record.plane;
        if (same)
            target = compile.previousPoly;
    }
    if (target >= 0) {
        Engine::MapPoly& previous = file.polys[target];
        // Both boxes are already relative to the pivot here, as CompileBrush shifts record.bounds
        // before the call.
        previous.bounds.Add(record.bounds);
        previous.flags |= kCompiledPolyMerged;
        previous.plane = uint32_t(-1);
        previous.triangleCount = uint16_t(previous.triangleCount + triangles.Count());
        compile.joins++;
    } else {
        record.firstTriangle = uint32_t(file.triangles.Count());
        record.triangleCount = uint16_t(triangles.Count());
        target = file.polys.Add(record);
        compile.previousPoly = target;
        compile.previousBatch = batch;
    }
    for (Engine::MapTriangle& tri : triangles) {
        tri.poly = uint32_t(target);
        file.triangles.Add(tri);
    }
    // Several source polygons can map to one compiled polygon after joins, while skipped ones get
    // no entry. MergeRenderGroups receives this map afterwards.
    indexMap.ValueAt(indexMap.FindOrAdd(polyIndex)) = target;
}

Geom::Box3 BoxOfVertices(const Array<EdPolyVertex>& vertices)
{
    Geom::Box3 box;
    for (const EdPolyVertex& v : vertices)
        box.AddPoint(v.pos);
    return box;
}

// Reorders every compiled polygon's triangles for the vertex cache; each
// triangle keeps the face normal of its vertex triple.
void OrderTrianglesForCache(Engine::MapFile& file, int32_t firstPoly)
{
    // The key is three vertex indices copied bit for bit into a Vec3, not a position. Hash and
    // Equal therefore work on bytes: compared as floats, 0 and 0x80000000 would be equal, and
    // 0xFFFFFFFF, a NaN, would not even equal itself.
    struct TripleKey {
        static uint32_t Hash(const Geom::Vec3& v) { return HashBytes(&v, sizeof v); }
        static bool Equal(const Geom::Vec3& a, const Geom::Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    };
    for (int32_t p = firstPoly; p < file.polys.Count(); p++) {
        Engine::MapPoly& poly = file.polys[p];
        Array<int32_t> list;
        // Filled before the optimizer runs, since the triangles are then overwritten in place.
        // Corner order is part of the key, so (4,7,9) and (7,9,4) are two entries; if a triple
        // occurs twice, the later normal stays.
        HashMap<Geom::Vec3, uint32_t, TripleKey> normals;
        for (uint32_t t = 0; t < poly.triangleCount; t++) {
            const Engine::MapTriangle& tri = file.triangles[int32_t(poly.firstTriangle + t)];
            list.Add(int32_t(tri.a));
            list.Add(int32_t(tri.b));
            list.Add(int32_t(tri.c));
            Geom::Vec3 key;
            uint32_t words[3] = { tri.a, tri.b, tri.c };
            std::memcpy(&key, words, sizeof key);
            normals.ValueAt(normals.FindOrAdd(key)) = tri.normal;
        }
        // An empty polygon, or one for which the optimizer returns false, keeps its triangles as
        // they are.
        if (list.Count() == 0 || !OptimizeVertexCache(list))
            continue;
        poly.triangleCount = uint16_t(list.Count() / 3);
        for (int32_t t = 0; t < int32_t(poly.triangleCount); t++) {
            Engine::MapTriangle& tri = file.triangles[int32_t(poly.firstTriangle) + t];
            tri.a = uint32_t(list[t * 3]);
            tri.b = uint32_t(list[t * 3 + 1]);
            tri.c = uint32_t(list[t * 3 + 2]);
            Geom::Vec3 key;
            uint32_t words[3] = { tri.a, tri.b, tri.c };
            std::memcpy(&key, words, sizeof key);
            const uint32_t* normal = normals.FindValue(key);
            tri.normal = normal ? *normal : tri.normal;
            tri.poly = uint32_t(p);
        }
    }
}

// The job body for FillTrees. Its build arguments must stay equal to those of the call made there
// without a worker, or the tree would depend on the number of workers.
void BuildCollisionTree(Engine::MapKdTree* tree, Job*)
{
    tree->Build(16, true);
}

// Gives each tree its triangle indices and, at the same positions in a second array, their boxes,
// then builds both. The two arrays of a tree must grow together.
void FillTrees(Engine::MapFile& file, Engine::MapBrush& model)
{
    Engine::MapKdTree& render = *model.renderTree;
    Engine::MapKdTree& collision = *model.collisionTree;
    for (uint32_t p = model.firstPoly; p < model.firstPoly + model.polyCount; p++) {
        const Engine::MapPoly& poly = file.polys[int32_t(p)];
        for (uint32_t t = poly.firstTriangle; t < poly.firstTriangle + poly.triangleCount; t++) {
            Geom::Vec3 corners[3];
            if (!Engine::TriangleCorners(file, t, corners))
                continue;
            Geom::Box3 box;
            for (const Geom::Vec3& corner : corners)
                box.AddPoint(corner);
            box.Inflate(render.epsilon);
            // The two flags are tested independently: a polygon that is invisible but solid goes
            // into the collision tree only, and one with both flags, like the base polygon of a
            // vis seed brush, into neither.
            if ((poly.flags & EdPoly::Invisible) == 0) {
                render.elements.Add(t);
                render.elementBoxes.Add(box);
            }
            if ((poly.flags & EdPoly::NoCollision) == 0) {
                collision.elements.Add(t);
                collision.elementBoxes.Add(box);
            }
        }
    }
    // The trees hold only triangle indices, so the ray test needs the file bound to it to find the
    // corners.
    render.intersectElement.Bind(&file, &CompiledTriangleRayTest);
    collision.intersectElement.Bind(&file, &CompiledTriangleRayTest);

    // The collision tree builds on a worker while this thread builds the
    // render tree; without a second worker it builds here.
    JobSystem* jobs = GetJobSystem();
    if (jobs && jobs->GetNumWorkers() >= 2) {
        RefPtr<Job> job(Job::Allocate());
        job->work.Bind(&collision, &BuildCollisionTree);
        jobs->Add(job.Get(), JobWorkerOnly);
        render.Build(8, false);
        // The job works on this model's tree through a plain reference, so the function may not
        // return before it is done. While both builds run, nothing here changes the file's
        // triangles.
        job->Wait();
    } else {
        render.Build(8, false);
        collision.Build(16, true);
    }
}

void LogTreeStats(const char* title, const Engine::MapKdTree& tree)
{
    Log::Printf("%s", title);
    Log::Printf("nodes: %d", tree.nodes.Count());
    Log::Printf("leafs: %d", tree.leafs.Count());
    Log::Printf("elems: %d", tree.elements.Count());
}

} // namespace

// Appends one model for brush j, or for the given brush in its place; j then still serves the log
// messages and the brush 0 steps at the end. Polygons are sorted and batched first, then written
// one by one, and the merging, reordering and trees follow once all are in the file.
void EdMap::CompileBrush(int32_t j, Engine::MapFile& file, EdBrush* given)
{
    // The map holds one brush at a time: its keys are polygon indices within the brush and would
    // clash with those of the previous one.
    exportIndexMap.Clear();
    EdBrush& brush = given ? *given : *brushes[j];
    Array<EdPoly>& polys = brush.polys;

    // This changes the brush's own polygons, and must come before the sorting and the flag tests
    // below, which see the material's flags as well. Repeating it does no more, because flags are
    // only added.
    for (EdPoly& poly : polys) {
        if (poly.materialIndex < 0 || poly.materialIndex >= materials.Count())
            continue;
        if (const Engine::Material* material = materials.ValueAt(poly.materialIndex).material)
            poly.flags |= material->surfaceFlags;
    }
    file.ResetVertexMaps();

    int32_t modelIndex = file.mapBrushes.Count();
    file.AddMapBrush();
    // Everything this brush adds lies from these two counts onwards; the later stages use them as
    // the start of its range.
    int32_t firstPoly = file.polys.Count();
    int32_t firstTriangle = file.triangles.Count();
    file.mapBrushes[modelIndex].firstPoly = uint32_t(firstPoly);

    BrushCompile compile;
    compile.file = &file;
    compile.brushIndex = j;
    compile.pivot = brush.pivot;
    Geom::Box3 bounds;
    for (const EdPoly& poly : polys)
        bounds.Add(poly.bounds);
    Core::Object* actor = brush.actor.Get();
    Name actorName;
    if (actor) {
        compile.pivot = MapActors::GetVec3(actor, "origin");
        if (MapActors::IsBrushActor(actor)) {
            const Engine::Brush* brushActor = static_cast<const Engine::Brush*>(actor);
            const Geom::Vec3& at = brushActor->exportPivot;
            // An exportPivot of 0.5 on all three axes keeps the actor's origin. Any other value is
            // a fraction of the bounds per axis: with x from 0 to 64 and z from 0 to 128, (0.5,
            // 0.5, 0) puts the pivot at x = 32 and z = 0.
            if (at.x != 0.5f || at.y != 0.5f || at.z != 0.5f)
                for (int axis = 0; axis < 3; axis++)
                    compile.pivot[axis] = bounds.minv[axis] + (bounds.maxv[axis] - bounds.minv[axis]) * at[axis];
            // Only an unhidden brush without CSG and with a map brush number passes its actor's
            // name to the model; otherwise the name stays at its default.
            if (brushActor->csgType == Engine::Brush::CSG_NONE && brushActor->mapBrush >= 0 &&
                !brushActor->brushHidden)
                actorName = actor->name;
        }
    }
    {
        Engine::MapBrush& model = file.mapBrushes[modelIndex];
        model.pivot = compile.pivot;
        model.name = actorName;
        model.bounds = bounds;
        if (!bounds.IsEmpty()) {
            model.bounds.minv = bounds.minv - compile.pivot;
            model.bounds.maxv = bounds.maxv - compile.pivot;
        }
    }

    // Render order, then chains along shared edges within each run of equal
    // render keys.
    Array<int32_t> order;
    SortPolysByRenderKey(polys, order);
    Array<uint32_t> chainIds;
    // Indexed by position in the order array, unlike autoBatch below, which is indexed by polygon
    // number.
    chainIds.ResizeFill(polys.Count(), 0);
    uint32_t chainCounter = 0;
    for (int32_t start = 0; start < order.Count();) {
        int32_t end = start + 1;
        while (end < order.Count() && SameRenderKey(polys[order[start]], polys[order[end]]))
            end++;
        ChainPolysByEdges(polys, order, chainIds, chainCounter, start, end);
        start = end;
    }

    Array<int64_t> autoBatch;
    autoBatch.ResizeFill(polys.Count(), kNoBatch);
    // Automatic numbers start at 4294967296, beyond 32 bits, so they cannot equal a groupId that
    // fits in 32 bits.
    int64_t nextBatch = int64_t(1) << 32;
    for (int32_t p = 0; p < order.Count(); p++) {
        int32_t i = order[p];
        EdPoly& poly = polys[i];
        // These polygons leave nothing in the file. They can still lie inside an automatic run,
        // where one with two or fewer vertices counts as no triangles.
        if (poly.verts.Count() <= 2 || (poly.flags & EdPoly::Hint) != 0)
            continue;

        // A run of following polygons of the same chain forms an automatic
        // batch of at most 16 triangles.
        int64_t batch = autoBatch[i];
        bool inAutoBatch = batch != kNoBatch;
        if (!inAutoBatch) {
            batch = poly.groupId;
            if ((poly.flags & EdPoly::GroupIsRenderBatch) == 0 && !poly.IsPatch()) {
                // A polygon of n corners counts as n - 2 triangles. Eight quads thus reach 16, and
                // a ninth ends the run.
                int32_t total = std::max(0, poly.verts.Count() - 2);
                int32_t q = p + 1;
                for (; q < order.Count(); q++) {
                    const EdPoly& next = polys[order[q]];
                    if (chainIds[q] != chainIds[p] || (next.flags & EdPoly::GroupIsRenderBatch) != 0 ||
                        next.IsPatch())
                        break;
                    int32_t more = std::max(0, next.verts.Count() - 2);
                    if (total + more > kAutoBatchTriangles)
                        break;
                    total += more;
                }
                // A run of one polygon has nothing to join, so it keeps its groupId and gets no
                // automatic batch.
                if (q > p + 1) {
                    batch = nextBatch++;
                    for (int32_t r = p; r < q; r++)
                        autoBatch[order[r]] = batch;
                    inAutoBatch = true;
                }
            }
        }

        Geom::Plane3 plane = poly.plane;
        // Moves the plane along with the vertices, for planes written as n.x + d = 0: z = 64 has d
        // = -64, and with a pivot at z = 16 it becomes d = -48, which is z = 48 in the model.
        plane.d = poly.plane.d + Geom::Dot(poly.plane.n, compile.pivot);
        int32_t planeIndex = poly.IsPatch() ? -1 : file.AddPlane(plane);

        String materialName;
        if (poly.materialIndex >= 0 && poly.materialIndex < materials.Count())
            materialName = materials.KeyAt(poly.materialIndex);
        int32_t materialIndex = file.AddMaterialName(materialName);
        if (materialIndex < 0) {
            Log::Printf("Error: map polygon %d in brush %d: material count limit reached -> skipping", i, j);
            continue;
        }

        Engine::MapPoly record = {};
        record.plane = uint32_t(planeIndex);
        record.material = uint16_t(materialIndex);
        // The cast keeps the low 16 bits, so an index of -1 is stored as 65535.
        record.lightmapPage = uint16_t(poly.lightmapIndex);
        // Members of an automatic batch get the flag here because RecordPoly joins only polygons
        // that carry it. The source polygon is left unchanged.
        record.flags = poly.flags | (inAutoBatch ? EdPoly::GroupIsRenderBatch : 0);
        record.bounds = poly.bounds;
        if (poly.IsPatch()) {
            record.flags |= kCompiledPolyMerged;
            // The box must cover the tessellated vertices, from which the patch's triangles are
            // made.
            record.bounds = BoxOfVertices(poly.tessVerts);
        }

        compile.vertexLit = false;
        Array<EdPoly> pieces;
        const Engine::Material* material = materialCache ? materialCache->FindMaterialExact(materialName) : nullptr;
        if (material) {
            compile.vertexLit = (material->renderFlags & Engine::kMaterialVertexLit) != 0;
            record.bounds.Inflate(material->expandBox);
            if (material->tesselate > 0)
                TessellatePolyByGrid(material->tesselate, poly, pieces);
        }

        // A curve becomes a path and no triangles. Its points are the tessellated ones, or the
        // control vertices if there are none, and they are passed on without subtracting the
        // pivot.
        if ((poly.flags & EdPoly::PatchCurve) != 0) {
            Array<EdPolyVertex> points;
            if (poly.tessVerts.Count() > 0)
                points = poly.tessVerts;
            else
                for (const EdPolyVertex& v : poly.verts)
                    points.Add(v);
            ExportPathCurve(points);
            continue;
        }

        if (!record.bounds.IsEmpty()) {
            record.bounds.minv = record.bounds.minv - compile.pivot;
            record.bounds.maxv = record.bounds.maxv - compile.pivot;
        }
        // Grid pieces add vertices on their cuts: the buffer must hold them all.
        int32_t vertexCount = poly.IsPatch() ? poly.tessVerts.Count() : poly.verts.Count();
        if (pieces.Count() > 0) {
            // A quad cut into four quads needs 16 vertices instead of 4, because each piece brings
            // its own corners.
            vertexCount = 0;
            for (const EdPoly& piece : pieces)
                vertexCount += piece.verts.Count();
        }
        // The buffer is reserved before any vertex of the polygon is added. A failed reservation
        // and a count over the limit both end as -1 and are handled alike.
        int32_t buffer = vertexCount > kMaxPolyVertices ? -1 : file.ReserveVertexBatch(vertexCount);
        if (buffer < 0) {
            Log::Printf("Error: map polygon %d in brush %d has too many vertices -> skipping", i, j);
            continue;
        }
        record.vertexBuffer = uint16_t(buffer);

        Array<Engine::MapTriangle> triangles;
        if (poly.IsPatch())
            TrianglesOfPatch(compile, poly, triangles);
        else
            TrianglesOfPlainPoly(compile, poly, i, pieces, triangles);
        if (triangles.Count() > kMaxPolyTriangles) {
            Log::Printf("Error: map polygon %d in brush %d has too many triangles -> skipping", i, j);
            continue;
        }
        RecordPoly(compile, record, batch, triangles, i, exportIndexMap);
    }

    Engine::MapBrush& model = file.mapBrushes[modelIndex];
    model.polyCount = uint32_t(file.polys.Count() - firstPoly);

    // The merge range when the map has no information actor; otherwise the actor's own value
    // replaces it.
    Geom::Vec3 range = { 8, 8, 8 };
    if (Core::Object* info = FindMapInfo())
        range = MapActors::GetVec3(info, "renderPolyMergeRange");
    MergeRenderGroups(firstTriangle, firstPoly, model, file, exportIndexMap, range);
    OrderTrianglesForCache(file, firstPoly);
    // Must follow the reordering: the trees store triangle indices with matching boxes, and moving
    // triangles afterwards would leave boxes around the wrong ones.
    FillTrees(file, model);

    if (compile.joins != 0)
        Log::Printf("render group poly merges: %d", compile.joins);
    // The BSP is exported along with brush 0, after its polygons are final and while
    // exportIndexMap still describes them; the next call clears that map.
    if (j == 0) {
        LogTreeStats("brush tree stats:", *model.renderTree);
        LogTreeStats("brush collision tree stats:", *model.collisionTree);
        ExportBspToMapFile(file);
        file.CloseVertexBatch();
    }
}
