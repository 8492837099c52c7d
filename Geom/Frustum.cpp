#include "Geom/Frustum.h"

namespace Geom {

void Frustum::SetFromViewProjection(const Mat4& m)
{
    *this = Frustum();
    Mat4 inverse = m.Inverse();

    static const Vec4 clipCorners[8] = { { -1, 1, -1, 1 }, { 1, 1, -1, 1 }, { 1, -1, -1, 1 }, { -1, -1, -1, 1 },
                                         { -1, 1, 1, 1 },  { 1, 1, 1, 1 },  { 1, -1, 1, 1 },  { -1, -1, 1, 1 } };
    for (int k = 0; k < 8; k++) {
        Vec4 p = Vec4::MultiplyMat4(clipCorners[k], inverse);
        corners[k] = p.XYZ() / p.w;
        bounds.AddPoint(corners[k]);
    }

    // Column k of m, read as (n.x, n.y, n.z, d).
    Vec4 column[4];
    for (int k = 0; k < 4; k++)
        column[k] = { m[0][k], m[1][k], m[2][k], m[3][k] };
    const Vec4 sums[6] = { column[3] + column[2], column[3] + column[0], column[3] - column[0],
                           column[3] - column[1], column[3] + column[1], column[3] - column[2] };
    for (int i = 0; i < 6; i++) {
        Vec4 p = -sums[i];
        float length = p.XYZ().Length();
        if (length != 0.0f)
            p = p * (1.0f / length);
        planes[i] = { p.XYZ(), p.w };
    }

    if (planes[0].Distance(corners[4]) > 0.0f)
        for (int i = 0; i < 6; i++)
            planes[i] = { -planes[i].n, -planes[i].d };
}

void Frustum::FromBox(const Box3& box)
{
    *this = Frustum();
    planes[0] = { { -1, 0, 0 }, box.minv.x };
    planes[1] = { { 0, 1, 0 }, -box.maxv.y };
    planes[2] = { { 0, -1, 0 }, box.minv.y };
    planes[3] = { { 0, 0, 1 }, -box.maxv.z };
    planes[4] = { { 0, 0, -1 }, box.minv.z };
    planes[5] = { { 1, 0, 0 }, -box.maxv.x };
    static const int order[8] = { 6, 4, 0, 2, 7, 5, 1, 3 };
    for (int k = 0; k < 8; k++)
        corners[k] = box.Corner(order[k]);
    bounds = box;
}

void Frustum::CornersFromPlanes()
{
    static const int triples[8][3] = { { 0, 1, 3 }, { 0, 2, 3 }, { 0, 2, 4 }, { 0, 1, 4 },
                                       { 5, 1, 3 }, { 5, 2, 3 }, { 5, 2, 4 }, { 5, 1, 4 } };
    for (int k = 0; k < 8; k++)
        corners[k] = Plane3::IntersectThree(planes[triples[k][0]], planes[triples[k][1]], planes[triples[k][2]]);
    bounds = Box3();
    for (int k = 0; k < 8; k++)
        bounds.AddPoint(corners[k]);
}

} // namespace Geom
