// Texture mapping of EdPoly: the planar projection by origin and U and V
// axes, the texture operations of the polygon panel and texture fitting.
#include "editor/edpoly/EdPoly.h"

#include "Geom/Quat.h"

#include <utility>

using Geom::Vec3;

// Calls fn on every vertex of `verts` and of `tessVerts`.
template<class Fn>
static void ForEachVertex(EdPoly& poly, Fn fn)
{
    for (EdPolyVertex& v : poly.verts)
        fn(v);
    for (EdPolyVertex& v : poly.tessVerts)
        fn(v);
}

void EdPoly::UpdateTexCoords()
{
    if (!(flags & UvMatrix))
        return;
    ForEachVertex(*this, [this](EdPolyVertex& v) {
        Vec3 p = v.pos - texOrigin;
        v.uv = { Dot(p, texU), Dot(p, texV) };
    });
}

static void ScaleCoordinate(EdPoly& poly, int axis, float s)
{
    ForEachVertex(poly, [axis, s](EdPolyVertex& v) { v.uv[axis] *= s; });
}

// Turns U and V about their common normal; stored coordinates (when UvMatrix
// is clear) turn about the texture's own axis.
static void RotateTexAxes(EdPoly& poly, float degrees)
{
    Vec3 axis = Cross(poly.texU, poly.texV);
    axis.Normalize();
    Geom::Mat3 m = Geom::Quat::FromAxisAngle(degrees, axis).ToMat3();
    poly.texU.MultiplyMat3(m);
    poly.texV.MultiplyMat3(m);
    if (poly.flags & EdPoly::UvMatrix)
        return;
    Geom::Mat3 m2 = Geom::Quat::FromAxisAngle(degrees, { 0, 0, 1 }).ToMat3();
    for (EdPolyVertex& v : poly.verts) {
        Vec3 uv = { v.uv.x, v.uv.y, 0 };
        uv.MultiplyMat3(m2);
        v.uv = { uv.x, uv.y };
    }
}

static void SwapTexAxes(EdPoly& poly, bool keepLengths)
{
    if (keepLengths) {
        float lengthU = poly.texU.Length();
        float lengthV = poly.texV.Length();
        poly.texU = poly.texU.NormalizedSafe() * lengthV;
        poly.texV = poly.texV.NormalizedSafe() * lengthU;
    }
    std::swap(poly.texU, poly.texV);
    ForEachVertex(poly, [](EdPolyVertex& v) { std::swap(v.uv.x, v.uv.y); });
}

// A float argument as a small integer; NaN and values out of range give 0.
static int32_t ArgumentToInt(float a)
{
    int64_t v = Geom::TruncateToInt64(a);
    return v < INT32_MIN || v > INT32_MAX ? 0 : int32_t(v);
}

void EdPoly::ApplyTexOp(int32_t op, float a, float b)
{
    switch (op) {
    case TexOpScaleU:
        texU *= a;
        ScaleCoordinate(*this, 0, a);
        break;
    case TexOpScaleV:
        texV *= a;
        ScaleCoordinate(*this, 1, a);
        break;
    case TexOpSetScaleU:
        texU.Normalize();
        texU *= a;
        ScaleCoordinate(*this, 0, a);
        break;
    case TexOpSetScaleV:
        texV.Normalize();
        texV *= a;
        ScaleCoordinate(*this, 1, a);
        break;
    case TexOpScaleUV:
        texU *= a;
        texV *= a;
        ScaleCoordinate(*this, 0, a);
        ScaleCoordinate(*this, 1, a);
        break;
    case TexOpPanU:
        texOrigin += texU * a;
        ForEachVertex(*this, [a](EdPolyVertex& v) { v.uv.x += a; });
        break;
    case TexOpPanV:
        texOrigin += texV * a;
        ForEachVertex(*this, [a](EdPolyVertex& v) { v.uv.y += a; });
        break;
    case TexOpSwapUV:
        SwapTexAxes(*this, a != 0.0f);
        break;
    case TexOpRotate:
        RotateTexAxes(*this, a);
        break;
    case TexOpReset:
        if (flags & UvMatrix)
            ResetTexAxes(ArgumentToInt(a), b);
        break;
    case TexOpFit:
        FitTexture(a, b, false);
        break;
    case TexOpFitNatural:
        FitTexture(a, b, true);
        break;
    default:
        break;
    }
    UpdateTexCoords();
}

void EdPoly::ResetTexAxes(int32_t axis, float aspect)
{
    if (aspect == 0.0f)
        aspect = 1.0f;
    int projection = axis >= 1 && axis <= 3 ? axis - 1 : plane.n.DominantAxis();
    int i0 = projection == 0 ? 1 : 0;
    int i1 = projection == 2 ? 1 : 2;
    flags |= UvMatrix;
    texOrigin = { 0, 0, 0 };
    texU = { 0, 0, 0 };
    texV = { 0, 0, 0 };
    texU[i0] = 0.5f / (aspect < 1.0f ? aspect : 1.0f);
    texV[i1] = -0.5f * (aspect > 1.0f ? aspect : 1.0f);
    UpdateTexCoords();
}

// Moves the origin so the lowest coordinates become 0 and scales the axes so
// they run to the repeat counts. An axis along which the vertices have no
// extent keeps its length.
static void FitPlanarMapping(EdPoly& poly, float repeatsU, float repeatsV)
{
    float s0 = Geom::kHuge, s1 = -Geom::kHuge, t0 = Geom::kHuge, t1 = -Geom::kHuge;
    for (const EdPolyVertex& v : poly.verts) {
        Vec3 p = v.pos - poly.texOrigin;
        float s = Dot(p, poly.texU);
        float t = Dot(p, poly.texV);
        s0 = s < s0 ? s : s0;
        s1 = s > s1 ? s : s1;
        t0 = t < t0 ? t : t0;
        t1 = t > t1 ? t : t1;
    }
    float lengthU = poly.texU.LengthSquared();
    float lengthV = poly.texV.LengthSquared();
    if (lengthU != 0.0f)
        poly.texOrigin += poly.texU * (s0 / lengthU);
    if (lengthV != 0.0f)
        poly.texOrigin += poly.texV * (t0 / lengthV);
    if (s1 - s0 != 0.0f)
        poly.texU *= repeatsU / (s1 - s0);
    if (t1 - t0 != 0.0f)
        poly.texV *= repeatsV / (t1 - t0);
}

static void FitGridByParameter(EdPolyVertex* grid, int32_t count, float repeatsU, float repeatsV)
{
    for (int32_t i = 0; i < count; i++)
        grid[i].uv = { repeatsU * grid[i].patchUv.x, repeatsV * grid[i].patchUv.y };
}

void EdPoly::FitTexture(float repeatsU, float repeatsV, bool natural)
{
    if (verts.Count() == 0)
        return;
    if (!IsPatch() || (flags & UvMatrix)) {
        FitPlanarMapping(*this, repeatsU, repeatsV);
    } else if (natural) {
        FitPatchTexCoordsByLength(patchWidth, GetPatchHeight(), verts.Data(), repeatsU, repeatsV);
        FitPatchTexCoordsByLength(tessWidth, GetTessHeight(), tessVerts.Data(), repeatsU, repeatsV);
    } else {
        FitGridByParameter(verts.Data(), verts.Count(), repeatsU, repeatsV);
        FitGridByParameter(tessVerts.Data(), tessWidth > 0 ? tessVerts.Count() : 0, repeatsU, repeatsV);
    }
    UpdateTexCoords();
}

// One coordinate along `count` vertices `stride` apart: scale times the
// cumulative segment length over the total. Each segment counts 1e-6 more,
// so coincident vertices still divide; a single vertex gets 0.
static void FitCoordinateByLength(EdPolyVertex* line, int32_t count, int32_t stride, int axis, float scale)
{
    float total = 0.0f;
    for (int32_t k = 1; k < count; k++)
        total += (line[k * stride].pos - line[(k - 1) * stride].pos).Length() + 1e-6f;
    float sum = 0.0f;
    line[0].uv[axis] = 0.0f;
    for (int32_t k = 1; k < count; k++) {
        sum += (line[k * stride].pos - line[(k - 1) * stride].pos).Length() + 1e-6f;
        line[k * stride].uv[axis] = scale * sum / total;
    }
}

void EdPoly::FitPatchTexCoordsByLength(int32_t width, int32_t rows, EdPolyVertex* grid, float a, float b)
{
    if (width <= 0 || rows <= 0)
        return;
    for (int32_t r = 0; r < rows; r++)
        FitCoordinateByLength(grid + r * width, width, 1, 0, a);
    for (int32_t c = 0; c < width; c++)
        FitCoordinateByLength(grid + c, rows, width, 1, b);
}

void EdPoly::RealignTexAxes(const Vec3& oldNormal)
{
    int k = oldNormal.DominantAxis();
    int m = plane.n.DominantAxis();
    if (k != m) {
        std::swap(texU[k], texU[m]);
        std::swap(texV[k], texV[m]);
    }
    UpdateTexCoords();
}
