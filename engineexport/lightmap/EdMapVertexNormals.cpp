// The map's smoothed vertex normals, rebuilt with the lightmap baker's
// input and smoothing stages and no lighting: the compiled map stores the
// normals a bake would give, also when no bake has run since the last edit.
#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "editor/map/EdMap.h"
#include "engineexport/lightmap/LightmapBuilder.h"

void EdMap::RebuildVertexNormals()
{
    uint32_t start = GetMilliseconds();
    LightmapBuilder builder(false, false);
    HashSet<int32_t> usedMaterials;
    AddPolysToBaker(builder, usedMaterials);
    builder.FinishInput();
    builder.SmoothNormals();
    builder.BuildConnectivity();
    builder.WritePatchResults();
    ApplyLightmapBake(builder, false);
    Log::Printf("RebuildVertexNormals took %d msec", int32_t(GetMilliseconds() - start));
}
