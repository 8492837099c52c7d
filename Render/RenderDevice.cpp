/*
 * Carries the device work that needs no direct OpenGL call: the starting render state, the tie to
 * the resource registry, the scissor stack and the projection arithmetic. One listener is bound to
 * OnResourceDestroyed and moves with the registry pointer, leaving a registry before the device
 * lets go of it. The scissor stack stores rectangles read through GetScissor and puts them back
 * through SetScissor, so the implementation's own cache stays in step. Projection, unprojection
 * and coverage all go through ToClip and divide by w after a test of it.
 */
#include "Render/RenderDevice.h"

#include <cmath>

RenderStateBlock RenderStateBlock::Initial()
{
    RenderStateBlock block;
    block.srcColor = 0;
    block.dstColor = 0;
    block.srcAlpha = 0;
    block.dstAlpha = 0;
    block.depthTest = 0;
    block.depthWrite = 1;
    block.depthFunc = 1;
    block.cullMode = 0;
    block.frontFace = 0;
    block.depthNear = 0.0f;
    block.depthFar = 1.0f;
    block.colorMask = 15;
    block.stencilMask = -1;
    block.polygonFactor = 0.0f;
    block.polygonUnits = 0.0f;
    block.lineWidth = 1.0f;
    return block;
}

void DeviceStatistics::Reset()
{
    drawCalls = 0;
    triangles = 0;
    lines = 0;
    points = 0;
    bytesUploaded = 0;
}

// Clip coordinates of p under m, row-vector convention.
static Geom::Vec4 ToClip(const Geom::Vec3& p, const Geom::Mat4& m)
{
    Geom::Vec4 clip;
    for (int j = 0; j < 4; j++)
        clip[j] = p.x * m.rows[0][j] + p.y * m.rows[1][j] + p.z * m.rows[2][j] + m.rows[3][j];
    return clip;
}

static bool ProjectToViewport(Geom::Vec3& p, const Geom::Mat4& m, float vx, float vy, float vw, float vh)
{
    Geom::Vec4 clip = ToClip(p, m);
    // The test comes before p is written, so a refused point keeps its coordinates.
    if (clip.w == 0.0f)
        return false;
    float nx = clip.x / clip.w, ny = clip.y / clip.w, nz = clip.z / clip.w;
    // With a viewport of 0, 0, 800, 600, nx = 0.5 gives x = 800 * 0.75 = 600 and ny = 0.5 gives y
    // = 600 * 0.25 = 150; the minus sign turns OpenGL's upward y into the downward window y.
    p.x = vx + vw * (0.5f + 0.5f * nx);
    p.y = vy + vh * (0.5f - 0.5f * ny);
    p.z = 0.5f + 0.5f * nz;
    return true;
}

bool ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m, const int32_t viewport[4])
{
    return ProjectToViewport(p, m, float(viewport[0]), float(viewport[1]), float(viewport[2]), float(viewport[3]));
}

bool ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m, const float viewport[4])
{
    return ProjectToViewport(p, m, viewport[0], viewport[1], viewport[2], viewport[3]);
}

RenderDevice::RenderDevice() : registry(new ResourceRegistry()), defaultAnisotropy(4.0f), anisotropyStamp(0)
{
    registryListener.BindMethod(this, &RenderDevice::OnResourceDestroyed);
    registry->AddListener(registryListener);
}

RenderDevice::~RenderDevice()
{
    // The registry is reference-counted and may outlive the device, so the listener has to go
    // first; otherwise a later notification would call into a destroyed object.
    if (registry)
        registry->RemoveListener(registryListener);
    registryListener = ResourceRegistry::Listener();
    registry = nullptr;
}

void RenderDevice::Finish(bool)
{
}

void RenderDevice::SetDefaultAnisotropy(bool bumpStamp, float value)
{
    if (bumpStamp) {
        anisotropyStamp++;
        // After a wrap-around the stamp goes straight to 1, because a texture still carrying 0
        // would otherwise look up to date.
        if (anisotropyStamp == 0)
            anisotropyStamp = 1;
    }
    defaultAnisotropy = value;
}

void RenderDevice::PrintResourceStats()
{
    if (registry)
        registry->PrintStats();
}

void RenderDevice::SetResourceRegistry(ResourceRegistry* newRegistry)
{
    if (registry) {
        // The listener is removed while the old registry is still held, since the assignment below
        // may release the last reference to it.
        registry->RemoveListener(registryListener);
        if (registry.Get() != newRegistry)
            registry = newRegistry;
    } else if (newRegistry) {
        registry = newRegistry;
    }
    if (registry) {
        registryListener.BindMethod(this, &RenderDevice::OnResourceDestroyed);
        registry->AddListener(registryListener);
    }
}

bool RenderDevice::PushScissor(const Image::Rect& rect)
{
    // The rectangle in force is saved, not the new one; rect then replaces it without being
    // intersected with it.
    Image::Rect current;
    GetScissor(current);
    scissorStack.Add(current);
    SetScissor(rect);
    return true;
}

bool RenderDevice::PopScissor()
{
    if (scissorStack.Count() == 0)
        return false;
    Image::Rect saved = scissorStack[scissorStack.Count() - 1];
    scissorStack.RemoveAt(scissorStack.Count() - 1);
    SetScissor(saved);
    return true;
}

bool RenderDevice::ProjectPoint(Geom::Vec3& p, const Geom::Mat4& m)
{
    Image::Rect viewport;
    GetViewport(viewport);
    int32_t v[4] = { viewport.x, viewport.y, viewport.width, viewport.height };
    return ::ProjectPoint(p, m, v);
}

bool RenderDevice::UnprojectPoint(Geom::Vec3& p, const Geom::Mat4& m)
{
    Image::Rect viewport;
    GetViewport(viewport);
    // The exact inverse of ProjectToViewport: in an 800 by 600 viewport at the origin, x = 600
    // gives 2 * (0.75 - 0.5) = 0.5 and y = 150 gives -2 * (0.25 - 0.5) = 0.5.
    Geom::Vec3 n = { 2.0f * ((p.x - float(viewport.x)) / float(viewport.width) - 0.5f),
                     -2.0f * ((p.y - float(viewport.y)) / float(viewport.height) - 0.5f), 2.0f * (p.z - 0.5f) };
    Geom::Vec4 q = ToClip(n, m);
    if (q.w == 0.0f)
        return false;
    p = Geom::Vec3{ q.x / q.w, q.y / q.w, q.z / q.w };
    return true;
}

// Normalised x and y of a point in front of the near plane; false otherwise.
static bool ToNormalised(const Geom::Vec3& p, const Geom::Mat4& m, float& x, float& y)
{
    Geom::Vec4 clip = ToClip(p, m);
    // The comparisons are negated so that a NaN also counts as a refusal.
    if (!(std::fabs(clip.w) > 1e-37f) || !(clip.z / clip.w > -1.0f))
        return false;
    x = clip.x / clip.w;
    y = clip.y / clip.w;
    return true;
}

float RenderDevice::GetScreenCoverage(const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Mat4& m)
{
    float ax, ay, bx, by;
    if (!ToNormalised(a, m, ax, ay) || !ToNormalised(b, m, bx, by))
        return 0.0f;
    // Normalised coordinates span 2 on each axis, so the whole viewport has area 4: corners (-1,
    // -1) and (0, 1) give 1 * 2 / 4 = 0.5.
    float coverage = (std::fmax(ax, bx) - std::fmin(ax, bx)) * (std::fmax(ay, by) - std::fmin(ay, by)) / 4.0f;
    return std::fmin(coverage, 1.0f);
}
