// Saving an editor map to a path: the map's file is written to a temporary
// file beside the target and moved over it only when the whole map was
// written, so a failed save (a full disk, a page that does not encode)
// leaves the old file byte for byte and no temporary file behind. The
// editor's "Save" and its autosave both go through here.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"

#include <cstdint>

class EdMap;
class Stream;

enum class MapSaveResult : int32_t {
    kSaved,
    kCreateFailed, // the temporary file could not be made; nothing written
    kWriteFailed,  // the writer, the flush or the move failed; old file kept
};

// The one safe save: temporary files an earlier save of path left when it
// was cut short are removed, then write gets a buffered stream over a new
// temporary file beside path, which replaces path only when write, the
// flush and the close all succeeded; otherwise the temporary file is
// discarded and path keeps its old bytes. Logs nothing; callers name the
// failure. reason, when given, gets the system's text for a failure.
// The editor's "Save", "Save as" (every format) and autosave all write
// through here.
MapSaveResult SaveMapSafely(const String& path, const Delegate<bool(Stream*)>& write, String* reason = nullptr);
// Logs "EdMap::Save failed" and returns false when the map or the file
// could not be written.
bool SaveMapFile(EdMap& map, const String& path);
// Bytes already produced by EdMap::Save (the autosave keeps them in memory
// to compare digests first).
MapSaveResult SaveMapBytes(const uint8_t* bytes, int32_t size, const String& path, String* reason = nullptr);

// Why the last EdMap::Load on this thread refused its file, as its error line
// says; meant for the message that tells the user after a load failed.
String LastMapLoadError();
