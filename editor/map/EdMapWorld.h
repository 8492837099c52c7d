// The map compiler's slots in an editor map: the compiled world of the last
// BSP build and the navigation meshes, one per agent hull. The map holds,
// clears and destroys them; the map compiler fills them.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Vector.h"
#include "editor/map/BspWorld.h"
#include "editor/map/EdNavMesh.h"
#include "editor/map/LightmapLight.h"

#include <cstdint>
