// Saving an editor map to a path: the map's file is written to a temporary
// file beside the target and moved over it only when the whole map was
// written, so a failed save (a full disk, a page that does not encode)
// leaves the old file byte for byte and no temporary file behind. The
// editor's "Save" and its autosave both go through here.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class EdMap;

// Logs "EdMap::Save failed" and returns false when the map or the file
// could not be written.
bool SaveMapFile(EdMap& map, const String& path);
// The same for bytes already produced by EdMap::Save (the autosave keeps
// them in memory to compare digests first).
bool SaveMapBytes(const uint8_t* bytes, int32_t size, const String& path);
