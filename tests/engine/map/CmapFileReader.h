// A reader of ".cmap" files for the tests only: the game runtime reads them
// in the product. It fills a MapFile from a saved file the way a run-time
// reader does (arrays, packages, filtered lightmap bytes) and starts its
// load job, so that Save, load, Save can be compared and the load job runs
// on real data.
#pragma once

#include "engine/map/MapFile.h"

#include <cstdint>
#include <string>
#include <vector>

// False with a reason on a malformed file. The load job is started on
// success; callers wait for map.loadJob before reading the lightmaps.
bool ReadCmapFile(const std::vector<uint8_t>& file, Engine::MapFile& map, std::string* error);
