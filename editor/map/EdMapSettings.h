// EdMapSettings: the per-map editor settings and tool state (edit mode,
// grid, painting, planting, clip and revolve tools, view switches) that the
// editing operations read. One per map; clearing the map assigns a freshly
// constructed one, so every field returns to the default given here.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/Plane.h"
#include "Image/Bitmap.h"

#include <cstdint>

// The saved state of one 2D map view.
struct EdViewState {
    Geom::Vec3 centre = { 0, 0, 0 };
    float scale = 1.0f / 32.0f;
    Geom::Box3 box;
};

// The generator of planting and of the plant-model pick: two 64-bit state
// words; each step gives the new second word.
struct PlantGenerator {
    uint64_t s0 = 0x4D6CF99CC6D9B25Dull;
    uint64_t s1 = 0x358A3079BEA50886ull;

    uint64_t Step();
    // (low 32 bits) x 2^-31 - 1, in [-1, 1).
    static float SignedUnit(uint64_t value) { return float(double(uint32_t(value)) * (1.0 / 2147483648.0) - 1.0); }
    // (low 32 bits) x 2^-32, in [0, 1).
    static float UnsignedUnit(uint64_t value) { return float(double(uint32_t(value)) * (1.0 / 4294967296.0)); }
};

// The editor's shared pseudo-random generator: the same two-word generator
// that planting uses.
using EditorRandom = PlantGenerator;

// What a decal placed from the 3D view gets: its class, a lift above the
// clicked surface, random angles within the ranges (degrees) and a random
// scale, unless noRandomize; a material drawn from the list.
struct EdDecalSettings {
    String className = String::StringFromCStr("Decal");
    float heightOffset = 0.0f;
    float yawRange = 0.0f;
    float pitchRange = 0.0f;
    float rollRange = 0.0f;
    float scaleMin = 1.0f;
    float scaleMax = 1.0f;
    bool noRandomize = false;
    Array<String> materials;
};

class EdMapSettings {
public:
    // Edit modes.
    static constexpr int32_t ModeCreateFaces = 0;
    static constexpr int32_t ModeEditFaces = 1;
    static constexpr int32_t ModeEditEdges = 2;
    static constexpr int32_t ModeEditVertices = 3;
    static constexpr int32_t ModeClipManifold = 5;

    EdMapSettings();
    // Member by member: the brush image deeply, the delegate as a binding.
    EdMapSettings(const EdMapSettings& other) = default;
    EdMapSettings& operator=(const EdMapSettings& other) = default;

    // A new mode clears the clip tool and raises editModeChanged.
    void SetEditMode(int32_t mode);
    // Reverses the clip plane.
    void SwapClipPoints();
    // The plane through the clip points; (0, 0, 0, 0) before any is placed.
    Geom::Plane3 GetClipPlane() const;
    // One of plantModels, picked by the map's own model generator; empty
    // when there is none.
    String PickPlantModel();

    Image::Bitmap paintBrushImage;
    Delegate<void(int32_t mode)> editModeChanged;
    Geom::Vec3 cameraPosition;
    Geom::Vec3 cameraAngles;
    Geom::Vec3 cameraDirection;
    // The 2D views' camera records by view index (1 Top, 2 Front, 3 Side);
    // they live with the map while it is open and are not saved in files.
    EdViewState viewStates[4];
    String plantClass;
    String plantModel;
    Array<String> plantModels;
    float plantYawRange;
    float plantPitchRange;
    float plantRollRange;
    float plantScaleMin;
    float plantScaleMax;
    float plantHeightOffset;
    bool plantKeepTransform;
    int32_t viewLayout;
    Geom::Vec3 clipPoints[3];
    int32_t clipPointCount;
    int32_t clipDragMask;
    float brushDepth;
    float maxSlope;
    int32_t revolveSteps;
    int32_t revolveArc;
    float revolveHeightIncrement;
    bool revolveStairs;
    int32_t editMode;
    int32_t paintMode;
    int32_t paintChannel;
    float paintRadius;
    float paintStrength;
    float paintFalloff;
    bool vertexPaintEnabled;
    bool paintSelectedVerticesOnly;
    bool normalizeWeights;
    bool paintAppliesMaterial;
    bool roomExtrudeMode;
    bool chainVertices;
    bool textureLock;
    bool ignoreGroups;
    bool showBackfaces;
    bool showCsgBrushes;
    bool showCsgBrushesTop;
    bool showModels2d;
    bool showAutoLightHints;
    bool newPolysStructural;
    bool showStructuralOnly;
    bool showNavmesh;
    bool hideCsgOutside;
    bool portalDebug;
    bool zonePortalDebug;
    bool showWireframe;
    bool enableLighting;
    bool showZones;
    bool brushMode;
    bool keepSelectionAfterCsg;
    // Set when CSG brushes are made or deleted; the BSP build clears it.
    bool bspRebuildPending;
    int32_t shownMoverKeyframe;
    // The plant-model pick's own generator.
    PlantGenerator modelPick;
    // The views' cursor point, and the shift of the major grid lines in
    // grid steps per axis.
    Geom::Vec3 cursorPoint = { 0, 0, 0 };
    Geom::Vec3 majorGridOffset = { 0, 0, 0 };
    // The caption of what the property panel shows ("%d %s"), for the
    // views' status lines.
    String selectionCaption;
    // Decal placement of the 3D view's Alt + right click.
    EdDecalSettings decal;
};
