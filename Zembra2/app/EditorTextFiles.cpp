/*
 * Turns what the user points at in a text file into a place to open. A lookup has two steps: a
 * tokenizer scan picks the quoted name at the cursor, then that name is tried against loaded
 * materials, procedural textures and files, or for an include against files alone. Either step
 * returns false on a miss and leaves its output argument as it was. A separate step reduces a path
 * to the form that identifies its window. Nothing is remembered between calls.
 */
#include "Zembra2/app/EditorTextFiles.h"

#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Vfs/Vfs.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/MaterialTexture.h"

namespace {

constexpr int32_t kNameReadBuffer = 8192;

bool VfsHas(const String& path)
{
    // Without a virtual file system the answer is false, so file lookups simply miss.
    Vfs* vfs = GetVfs();
    return vfs && vfs->Exists(path);
}

// The name in the folder of the file that quotes it.
String BesideFile(const String& filePath, const String& name)
{
    String path = filePath.GetNormalizedPath();
    // The ".." steps from the quoting file to its folder: "c.inc" quoted in "shaders/a.frag" means
    // "shaders/c.inc".
    path.AppendPathCStr("..");
    path.AppendPath(name);
    return path;
}

// The first existing file of "shaders/" + name, "materials/" + name (when
// asked for) and the name beside the quoting file, at its start.
bool FindFileTarget(const String& name, const String& filePath, bool inMaterials, FileLocation& target)
{
    // Array order is priority order. Slot 1 stays empty for includes and the loop skips it.
    String candidates[3] = {String::StringFromCStr("shaders/"), String(), BesideFile(filePath, name)};
    candidates[0].Append(name);
    if (inMaterials) {
        candidates[1] = String::StringFromCStr("materials/");
        candidates[1].Append(name);
    }
    for (const String& path : candidates) {
        if (!path.IsEmpty() && VfsHas(path)) {
            target = {1, 1, path};
            return true;
        }
    }
    return false;
}

} // namespace

bool FindQuotedNameAt(Stream* stream, const String& sourceName, int32_t mode, int32_t column, int32_t line,
                      String& name)
{
    TokenStream tokens(mode);
    if (!tokens.SetSource(stream, sourceName))
        return false;
    bool found = false;
    Token token;
    for (;;) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd || kind == kTokenError || token.line > line)
            break;
        // Later matches overwrite earlier ones. With strings starting at columns 5 and 20, a
        // cursor at 12 gives the first and one at 25 the second.
        if (kind == kTokenString && token.line == line && token.column <= column) {
            name = String::StringFromCStr(token.text);
            found = true;
        }
    }
    tokens.DetachSource();
    return found;
}

bool FindQuotedNameInFile(const String& path, int32_t mode, int32_t column, int32_t line, String& name)
{
    if (path.IsEmpty())
        return false;
    RefPtr<File> file = new File();
    if (!file->Open(path, kFileRead, kShareAll))
        return false;
    RefPtr<BufferedStream> buffered = new BufferedStream(file.Get(), kNameReadBuffer);
    bool found = FindQuotedNameAt(buffered.Get(), path, mode, column, line, name);
    buffered->Close();
    return found;
}

bool FindDefinitionTarget(Engine::MaterialCache& materials, const String& name, const String& filePath,
                          FileLocation& target)
{
    if (Engine::Material* material = materials.FindMaterialExact(name)) {
        // A material without a definition file does not end the search; textures and files are
        // still tried.
        if (!material->defFile.IsEmpty()) {
            target = {material->defColumn, material->defLine, material->defFile};
            return true;
        }
    }
    // Looked up without marking the texture used: nothing draws it here.
    if (RefPtr<Engine::MatTexture>* texture = materials.textures.byName.FindValue(name)) {
        if ((*texture)->procedural && !(*texture)->defFile.IsEmpty()) {
            target = {(*texture)->defColumn, (*texture)->defLine, (*texture)->defFile};
            return true;
        }
    }
    return FindFileTarget(name, filePath, true, target);
}

bool FindIncludeTarget(const String& name, const String& filePath, FileLocation& target)
{
    return FindFileTarget(name, filePath, false, target);
}

String ResolveTextWindowPath(const String& path)
{
    RefPtr<VfsFile> probe = new VfsFile();
    // The quiet section covers the Open alone and ends before either return, so a failed probe
    // cannot leave it on.
    Vfs::BeginQuiet();
    bool opened = probe->Open(path, kFileRead, kShareAll);
    Vfs::EndQuiet();
    if (!opened)
        return path;
    String resolved = probe->GetSourceName();
    probe->Close();
    if (resolved.IsEmpty())
        return path;
    resolved.NormalizePath();
    // With current folder "/game", "/game/scripts/a.script" becomes "scripts/a.script", so both
    // spellings reach one window.
    if (resolved.IsAbsolutePath()) {
        String current = GetCurrentFolder();
        if (!current.IsEmpty())
            resolved.MakeRelativePath(current);
    }
    return resolved;
}
