/*
 * Gives a map's editor settings their defaults and carries out the few operations that do more
 * than read a field. The clip tool's state is shared: a mode change resets its count and drag
 * mask, and swapping the end points clears the mask. The clip plane is worked out from the points
 * at each call, so a swap shows at once. Picking a plant model advances the generator kept in the
 * settings.
 */
#include "editor/map/EdMapSettings.h"

// The shift count must be from 1 to 63, since shifting a 64-bit value by 64 is undefined.
static uint64_t RotateRight(uint64_t value, int bits) { return (value >> bits) | (value << (64 - bits)); }

uint64_t PlantGenerator::Step()
{
    // The old s0 is saved because both updates need it after s0 has been overwritten.
    uint64_t t0 = s0;
    s0 = RotateRight(s1 ^ 0xCF14F4EBC5462216ull, 1) + t0;
    s1 = s1 + RotateRight(t0 ^ 0x9576080C75ECFC58ull, 9);
    return s1;
}

EdMapSettings::EdMapSettings()
    : cameraPosition{0, 0, 0}, cameraAngles{0, 0, 0}, cameraDirection{1, 0, 0}, plantClass(String::StringFromCStr("DummyActor")),
      plantYawRange(180.0f), plantPitchRange(5.0f), plantRollRange(5.0f), plantScaleMin(0.9f), plantScaleMax(1.0f),
      plantHeightOffset(0.0f), plantKeepTransform(false), viewLayout(0), clipPoints{}, clipPointCount(-1),
      clipDragMask(0), brushDepth(8.0f), maxSlope(22.5f), revolveSteps(8), revolveArc(90),
      revolveHeightIncrement(0.0f), revolveStairs(false), editMode(ModeEditFaces), paintMode(0), paintChannel(3),
      paintRadius(4.0f), paintStrength(0.05f), paintFalloff(1.0f), vertexPaintEnabled(false),
      paintSelectedVerticesOnly(false), normalizeWeights(false), paintAppliesMaterial(false),
      roomExtrudeMode(false), chainVertices(true), textureLock(false), ignoreGroups(false), showBackfaces(false),
      showCsgBrushes(false), showCsgBrushesTop(true), showModels2d(false), showAutoLightHints(false),
      newPolysStructural(false), showStructuralOnly(false), showNavmesh(false), hideCsgOutside(false),
      portalDebug(false), zonePortalDebug(false), showWireframe(false), enableLighting(true), showZones(false),
      brushMode(true), keepSelectionAfterCsg(false), bspRebuildPending(false), shownMoverKeyframe(-1)
{
    for (Geom::Vec3& point : clipPoints)
        point = { 0, 0, 0 };
}

void EdMapSettings::SetEditMode(int32_t mode)
{
    // Setting the current mode again keeps the clip points in use and raises no event.
    if (mode == editMode)
        return;
    editMode = mode;
    clipPointCount = -1;
    clipDragMask = 0;
    editModeChanged(mode);
}

void EdMapSettings::SwapClipPoints()
{
    Geom::Vec3 first = clipPoints[0];
    clipPoints[0] = clipPoints[2];
    clipPoints[2] = first;
    clipDragMask = 0;
}

Geom::Plane3 EdMapSettings::GetClipPlane() const
{
    if (clipPointCount <= 0)
        return Geom::Plane3{ { 0, 0, 0 }, 0 };
    const Geom::Vec3& p0 = clipPoints[0];
    // The order of the factors sets the facing: points (0,0,0), (1,0,0), (0,1,0) give the normal
    // (0,0,-1), and swapping the first and last gives (0,0,1).
    Geom::Vec3 n = Geom::Cross(clipPoints[2] - p0, clipPoints[1] - p0);
    float length = n.Length();
    // Points on one line give a zero normal, which is left unscaled to avoid dividing by zero.
    if (length != 0.0f)
        n = n * (1.0f / length);
    return Geom::Plane3{ n, -Geom::Dot(n, p0) };
}

String EdMapSettings::PickPlantModel()
{
    if (plantModels.Count() == 0)
        return String();
    uint64_t value = modelPick.Step();
    return plantModels[int32_t(value % uint64_t(plantModels.Count()))];
}
