// The text-window logic that needs no window: where a go-to-definition
// request in a definition or shader file leads, and how a path typed or
// opened anywhere becomes the one key of its text window.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class Stream;
namespace Engine {
class MaterialCache;
}

// A place in a file: 1-based line and column and the file's path.
struct FileLocation {
    int32_t column = 1;
    int32_t line = 1;
    String path;
};

// Token modes the name under the cursor is read with.
constexpr int32_t kDefinitionTokenMode = 4; // data files
constexpr int32_t kShaderTokenMode = 1;     // script syntax

// The text of the last quoted string on the given line that starts at or
// before the given column (both 1-based), read with a tokenizer of the given
// mode; false when there is none. Reading stops at the first token past the
// line, at the end or at an error.
bool FindQuotedNameAt(Stream* stream, const String& sourceName, int32_t mode, int32_t column, int32_t line,
                      String& name);

// Same, reading the file on disk (not an open window's unsaved text).
bool FindQuotedNameInFile(const String& path, int32_t mode, int32_t column, int32_t line, String& name);

// Where a quoted name in a definition file leads: the material's definition,
// a procedural texture's, then an existing file "shaders/" + name,
// "materials/" + name or the name beside the file itself.
bool FindDefinitionTarget(Engine::MaterialCache& materials, const String& name, const String& filePath,
                          FileLocation& target);

// Where a shader's include leads: "shaders/" + name, else the name beside
// the including file.
bool FindIncludeTarget(const String& name, const String& filePath, FileLocation& target);

// The key of a file's text window: the operating-system path the virtual
// file system opens for it, normalised and, when absolute, relative to the
// current folder. A path that does not open (or opens inside an archive,
// which has no path on disk) stays as given.
String ResolveTextWindowPath(const String& path);
