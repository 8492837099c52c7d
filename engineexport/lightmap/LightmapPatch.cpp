// Curved patches in the baker: the grid input, its triangulation into one
// lightmap group per patch, the blend across the seam of patches that close
// on themselves, and the write-back of normals, tangents and lightmap UVs
// into the grid.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Diag/Log.h"

#include <cmath>

namespace {

// Quad corners 0 = (0, 0), 1 = (1, 0), 2 = (1, 1), 3 = (0, 1) as column and
// row offsets, and the two triangles of each diagonal choice.
const int32_t kQuadCornerOffset[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
// Indexed by diagonal, then half. AddPatchQuad stores the half in patchCell and WritePatchResults
// looks the corners up here again, so both depend on this order. All four triangles wind the same
// way.
const int32_t kQuadTriangles[2][2][3] = { { { 0, 1, 3 }, { 1, 2, 3 } }, { { 0, 2, 3 }, { 0, 1, 2 } } };

// Reduces a flag to exactly 0 or 1. AddPatchQuad sums the holes, and Diagonal combines the other
// flags bitwise into a table index, where a 2 would run past the end.
uint8_t Bit(uint8_t b)
{
    return b ? 1 : 0;
}

} // namespace

// Copies the grid into the builder's pools and measures it, returning the patch's index, or -1
// when it is refused. No triangles are made here; that waits for TriangulatePatches.
int32_t LightmapBuilder::AddPatch(const LightmapPatchInput& in)
{
    // The grid is addressed as width x height; any other vertex count would
    // be read out of range.
    if (in.width < 1 || in.height < 1 || int64_t(in.width) * in.height != in.vertices.count) {
        Log::Printf("error: LM: patch of %d x %d vertices has %d vertices, skipped", in.width, in.height,
                    in.vertices.count);
        return -1;
    }
    LightmapPatch patch;
    patch.material = AddMaterial(in.material, in.flags & (kLmTriAlphaTested | kLmTriMonochromaticReflection));
    patch.width = in.width;
    patch.height = in.height;
    patch.object = in.object;
    patch.poly = in.poly;
    patch.smoothingGroup = in.smoothingGroup;
    patch.flags = in.flags;
    patch.grid.Resize(in.vertices.count);
    for (int32_t i = 0; i < in.vertices.count; i++) {
        const LightmapPatchVertex& from = in.vertices[i];
        LightmapPatchGridVertex& v = patch.grid[i];
        v = LightmapPatchGridVertex();
        v.position = AddPosition(from.position);
        v.uv = AddUV(from.uv);
        v.lightmapUv = from.lightmapUv;
        v.cornerBlend = from.cornerBlend;
        v.hole = Bit(from.hole);
        v.alternateDiagonal = Bit(from.alternateDiagonal);
        v.flipDiagonal = Bit(from.flipDiagonal);
    }
    int32_t w = patch.width, h = patch.height;
    // Closed until a row or column disproves it. The test compares pool indices, not coordinates.
    // A grid one vertex wide compares each vertex with itself and stays closed, but it has no
    // quads.
    patch.closedU = 1;
    patch.closedV = 1;
    for (int32_t y = 0; y < h; y++)
        if (patch.grid[y * w].position != patch.grid[y * w + w - 1].position)
            patch.closedU = 0;
    for (int32_t x = 0; x < w; x++)
        if (patch.grid[x].position != patch.grid[(h - 1) * w + x].position)
            patch.closedV = 0;
    // Lengths are summed from vertex to vertex, so a curved row counts its length along the bend
    // and not its chord. GroupsFit divides these by the texel size to estimate the group's grid.
    for (int32_t y = 0; y < h; y++) {
        float length = 0;
        for (int32_t x = 0; x + 1 < w; x++)
            length += (in.vertices[y * w + x + 1].position - in.vertices[y * w + x].position).Length();
        patch.longestRow = std::max(patch.longestRow, length);
    }
    for (int32_t x = 0; x < w; x++) {
        float length = 0;
        for (int32_t y = 0; y + 1 < h; y++)
            length += (in.vertices[(y + 1) * w + x].position - in.vertices[y * w + x].position).Length();
        patch.longestColumn = std::max(patch.longestColumn, length);
    }
    return patches.Add(std::move(patch));
}

void LightmapBuilder::FinishInput()
{
    if (inputFinished)
        return;
    // Triangulating twice would add every patch's group and triangles a second time, so later
    // calls return early.
    inputFinished = true;
    TriangulatePatches();
}

// Appends one group per patch, even for a patch that ends up without triangles. Ordinary triangles
// must all be in the list before this runs, as WritePatchResults cuts the list at the first patch
// triangle.
void LightmapBuilder::TriangulatePatches()
{
    for (int32_t index = 0; index < patches.count; index++) {
        LightmapPatch& patch = patches[index];
        RefPtr<LightmapGroup> group(new LightmapGroup());
        group->axisWord = -1;
        group->patch = index;
        group->flags = patch.flags;
        float luxel = settings.luxelSize * kLightmapQualityFactors[(patch.flags >> kLmTriQualityShift) & 15];
        group->texelSizeU = luxel;
        group->texelSizeV = luxel;
        patch.group = groups.Add(group);
        // The patch's triangles lie in one unbroken range from here, counted by AddPatchQuad;
        // WritePatchResults walks that range.
        patch.firstTriangle = triangles.count;
        patch.triangleCount = 0;
        for (int32_t d = 0; d + 1 < patch.height; d++)
            for (int32_t j = 0; j + 1 < patch.width; j++)
                AddPatchQuad(index, j, d);
        // Built only after the quads have added all their boxes.
        group->patchBoxes.Build(2);
    }
}

void LightmapBuilder::AddPatchQuad(int32_t index, int32_t column, int32_t row)
{
    LightmapPatch& patch = patches[index];
    int32_t corner[4];
    int32_t holes = 0;
    for (int32_t k = 0; k < 4; k++) {
        corner[k] = (row + kQuadCornerOffset[k][1]) * patch.width + column + kQuadCornerOffset[k][0];
        holes += patch.grid[corner[k]].hole;
    }
    // Holes are 0 or 1, so the sum counts corners. A quad with two hole corners still gets both
    // triangles.
    if (holes > 2)
        return;
    int32_t s = patch.Diagonal(column, row);
    LightmapGroup& group = *groups[patch.group];
    for (int32_t half = 0; half < 2; half++) {
        const LightmapPatchGridVertex* v[3];
        for (int32_t k = 0; k < 3; k++)
            v[k] = &patch.grid[corner[kQuadTriangles[s][half][k]]];
        const Geom::Vec3& a = positions[v[0]->position];
        // The third corner comes first in the product, so the corners (0, 0, 0), (1, 0, 0), (0, 1,
        // 0) give a normal along -z. Swapping the operands would turn the patch inside out.
        Geom::Vec3 n = Cross(positions[v[2]->position] - a, positions[v[1]->position] - a).Normalized();
        // A collapsed triangle has no normal and is left out, while the other half of its quad may
        // still be added. WritePatchResults makes up for the missing half.
        if (n.LengthSquared() == 0)
            continue;
        LightmapTriangle t = {};
        int32_t normal = AddNormal(n);
        Geom::Box3 box;
        for (int32_t k = 0; k < 3; k++) {
            t.position[k] = v[k]->position;
            t.uv[k] = v[k]->uv;
            t.sourceUv[k] = AddUV(v[k]->lightmapUv);
            t.normal[k] = normal;
            t.neighbour[k] = -1;
            t.cornerBlend[k] = v[k]->cornerBlend;
            t.lightmapUv[k] = { 0, 0 };
            // The box lies in the plane of the input's lightmap UVs, not in the world.
            box.AddPoint({ v[k]->lightmapUv.x, v[k]->lightmapUv.y, 0 });
        }
        t.planeNormal = normal;
        t.object = patch.object;
        t.material = patch.material;
        t.smoothingGroup = patch.smoothingGroup;
        t.flags = patch.flags;
        t.group = patch.group;
        t.patch = index;
        // Packs column, row and half into one number. At width 5, column 3, row 2, half 1 gives (3
        // + 10) * 2 + 1 = 27; WritePatchResults undoes it as cell 13, half 1, then 13 % 5 = 3 and
        // 13 / 5 = 2.
        t.patchCell = (column + row * patch.width) * 2 + half;
        t.poly = t.page = t.axisWord = -1;
        // The index the triangle is about to get. The edges are registered under it first, so
        // nothing else may be added to triangles before the Add below.
        int32_t i = triangles.count;
        for (int32_t k = 0; k < 3; k++)
            t.edge[k] = AddEdge(patch.object, t.position[k], t.position[(k + 1) % 3], i);
        triangles.Add(t);
        group.triangles.Add(i);
        group.patchBoxes.AddItem(box, i);
        patch.triangleCount++;
    }
}

// Averages the first and last texel rows or columns of a closed patch, so that both sides of the
// seam show the same light.
void LightmapBuilder::BlendPatchSeams(LightmapGroup& group)
{
    const LightmapPatch& patch = patches[group.patch];
    int32_t w = group.width, h = group.height;
    for (int32_t b = 0; b < settings.basisCount; b++) {
        Array<Geom::Vec3>& plane = group.planes[b];
        if (plane.count != w * h)
            continue;
        auto blend = [&plane](int32_t i, int32_t j) {
            Geom::Vec3 average = (plane[i] + plane[j]) * 0.5f;
            plane[i] = average;
            plane[j] = average;
        };
        // With both directions closed the four corner texels end up equal: 0 and 4 over 8 and 12
        // become 4 and 8 in both rows, then 6 everywhere.
        if (patch.closedV)
            for (int32_t x = 0; x < w; x++)
                blend(x, (h - 1) * w + x);
        if (patch.closedU)
            for (int32_t y = 0; y < h; y++)
                blend(y * w, y * w + w - 1);
    }
}

void LightmapBuilder::FinishGroupLighting()
{
    for (const RefPtr<LightmapGroup>& group : groups) {
        if (group->staticModel)
            continue;
        // Seams are blended before FinishTexel, so both sides enter it with equal values. The
        // chart copy comes last, once the group's planes are finished.
        if (group->patch >= 0)
            BlendPatchSeams(*group);
        for (int32_t b = 0; b < settings.basisCount; b++) {
            Array<Geom::Vec3>& plane = group->planes[b];
            if (plane.count == group->width * group->height)
                for (Geom::Vec3& texel : plane)
                    FinishTexel(texel, b);
        }
        if (group->link)
            ComposeChartCopy(*group);
    }
}

// Copies each patch triangle's results to its grid vertices, then drops the patch triangles. A
// vertex shared by several triangles keeps what the last one wrote.
void LightmapBuilder::WritePatchResults()
{
    for (LightmapPatch& patch : patches) {
        for (int32_t i = patch.firstTriangle; i < patch.firstTriangle + patch.triangleCount; i++) {
            const LightmapTriangle& t = triangles[i];
            patch.page = t.page;
            int32_t cell = t.patchCell / 2, half = t.patchCell % 2;
            int32_t column = cell % patch.width, row = cell / patch.width;
            // Must give the same diagonal as at triangulation, so the grid's diagonal flags may
            // not change in between.
            int32_t s = patch.Diagonal(column, row);
            const int32_t* other = kQuadTriangles[s][half ^ 1];
            for (int32_t k = 0; k < 3; k++) {
                const int32_t* offset = kQuadCornerOffset[kQuadTriangles[s][half][k]];
                int32_t target = (row + offset[1]) * patch.width + column + offset[0];
                int32_t position = patch.grid[target].position;
                // The extra corners matter where the other half collapsed. If corners 0 and 1
                // share a position under diagonal 0, triangle (0, 1, 3) was never made; (1, 2, 3)
                // then writes corner 1 and corner 0 as well, which would otherwise keep a normal
                // of -1.
                for (int32_t m = -1; m < 3; m++) {
                    // The corner itself, then the other triangle's corners
                    // on the same position.
                    int32_t g = target;
                    if (m >= 0) {
                        const int32_t* o = kQuadCornerOffset[other[m]];
                        g = (row + o[1]) * patch.width + column + o[0];
                        if (patch.grid[g].position != position)
                            continue;
                    }
                    LightmapPatchGridVertex& v = patch.grid[g];
                    v.normal = t.normal[k];
                    v.resultLightmapUv = t.lightmapUv[k];
                    for (int32_t c = 0; c < 4; c++)
                        v.tangent[c] = t.tangent[k][c];
                }
            }
        }
    }
    // Patch triangles sit at the tail, so cutting at the first removes them all. Afterwards
    // firstTriangle and the patch groups' lists point past the end, so the loop above cannot be
    // run again.
    for (int32_t i = 0; i < triangles.count; i++)
        if (triangles[i].patch >= 0) {
            triangles.count = i;
            break;
        }
}
