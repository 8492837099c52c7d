// The requests the engine answers on the script debugger link: one handler
// per request, tested in the link's fixed order (DebugLinkMessages) and run
// on the requesting debugger's thread. Paths in requests are file-system
// paths, turned into virtual paths before lookups; paths sent back are
// turned into file-system paths again.
//
// Paths from the debugger are matched against the mounted plain folders in
// absolute, normalised form, so a path given absolute or relative to the
// current folder finds the same script.
//
// A file the debugger asks for ("query_file") is read only when its path,
// normalised, lies inside a mounted plain folder and it fits in one message
// of the link; any other request for a file goes unanswered.
#pragma once

#include "Core/Text/String.h"

class CVar;
class EngineRoot;
class Socket;

// Handles one message from a debugger; messages that match no request are
// ignored.
void HandleDebugRequest(EngineRoot& root, Socket& client, const String& message);

// Parses text into the variable through its own parser (which notifies its
// change callbacks); nothing for a null variable.
void SetCVarFromText(CVar* variable, const String& text);

// The file-system path of a file that a mounted plain folder holds, for a
// path relative to the current folder or absolute; false for any path that
// leaves the mounted folders after normalisation.
bool ResolveMountedFile(const String& path, String* realPath);
