/*
 * Builds shaders and programs on demand and shares them by key. The FindOrCreate methods only make
 * or return records; MatShader::Load then preprocesses and compiles a shader's text, and
 * MatProgram::Link joins two loaded shaders into a device program. Load has to run on both shaders
 * before Link, which attaches their device objects. The cache's maps hold references to the
 * records, while callers get plain pointers.
 */
#include "engine/resources/ShaderProgram.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Lex/Preprocessor.h"
#include "Render/RenderDevice.h"
#include "engine/resources/MaterialFileOpen.h"

#include <initializer_list>

namespace Engine {

namespace {

// Joining "ab" and "c" gives "2:ab1:c", while "a" and "bc" give "1:a2:bc"; without the lengths
// both would be "abc".
String KeyOf(std::initializer_list<const String*> parts)
{
    String key;
    for (const String* part : parts) {
        String length;
        length.Format("%d:", part->Length());
        key.Append(length);
        key.Append(*part);
    }
    return key;
}

MatShader* FindOrCreateShader(HashMap<String, RefPtr<MatShader>>& shaders, const String& name, const String& defines,
                              int32_t kind)
{
    // The slot is a reference into the map, so it is filled before anything else can be added. The
    // kind is not part of the key; it is fixed by which map the caller passes.
    RefPtr<MatShader>& slot = shaders.ValueAt(shaders.FindOrAdd(KeyOf({&defines, &name})));
    if (!slot) {
        slot = new MatShader();
        slot->name = name;
        slot->defines = defines;
        slot->kind = kind;
    }
    return slot.Get();
}

// Shader files and their includes open through the virtual file system,
// includes relative to the including file.
Stream* OpenShaderFile(MatShader*, String& name, const String& folder, bool angle)
{
    String resolved = name.GetNormalizedPath();
    // Only a quoted include with a known folder is joined to it: "common.h" included from
    // "shaders/lib" becomes "shaders/lib/common.h". Angle includes and names without a folder are
    // just normalized.
    if (!angle && !folder.IsEmpty()) {
        resolved = folder;
        resolved.AppendPath(name);
        resolved.NormalizePath();
    }
    // name is also an output: the caller gets the resolved path back, even when the open below
    // fails.
    name = resolved;
    // A new stream has no reference yet: the preprocessor takes the first.
    VfsFile* file = new VfsFile();
    if (!OpenMaterialFile(*file, resolved)) {
        // Taking and dropping the only reference frees the file.
        RefPtr<VfsFile> release(file);
        return nullptr;
    }
    return file;
}

void ReportError(MatShader*, const char* message, const PreprocessorPosition& position)
{
    Log::PrintLevel(5, "error: %s at line %d in file %s", message, position.line, position.file.CStr());
}

void ReportWarning(MatShader*, const char* message, const PreprocessorPosition& position)
{
    Log::PrintLevel(4, "warning: %s at line %d in file %s", message, position.line, position.file.CStr());
}

} // namespace

bool MatShader::Load(RenderDevice* device, bool force)
{
    ProfileScope scope(2, "MatShader::Load");
    // A shader that failed keeps failing, without compiling it again.
    if (deviceShader && !force)
        return compiled;
    // Cleared first, so that each early return below leaves the shader marked as failed.
    compiled = false;
    // If the device gives no shader, deviceShader stays null and the next Load tries again; after
    // a failed compile it is set, and only force builds again.
    deviceShader = device->CreateShader(kind);
    if (!deviceShader)
        return false;
    PreprocessorOptions options;
    options.allowedDirective = String::StringFromCStr("version");
    options.lineBase = 1;
    options.missingIncludesAsText = 0;
    options.numberedFiles = 1;
    options.emitLineDirectives = 1;
    TextPreprocessor preprocessor(options);
    // The callbacks and defines must be in place before Preprocess, which opens the files and
    // reports through them.
    preprocessor.openInclude.Bind(this, &OpenShaderFile);
    preprocessor.error.Bind(this, &ReportError);
    preprocessor.warning.Bind(this, &ReportWarning);
    preprocessor.AddDefines(defines.CStr());
    String path = String::StringFromCStr("shaders/");
    path.Append(name);
    // A failure here is logged but does not end the load; the result comes from compiling whatever
    // output there is.
    if (!preprocessor.Preprocess(path))
        Log::PrintLevel(5, "failed to preprocess shader `%s'", name.CStr());
    String source = preprocessor.GetOutput();
    deviceShader->SetSource(source.CStr(), source.CStr() + source.Length());
    if (!deviceShader->Compile()) {
        Log::Printf("^^^ while compiling %s", name.CStr());
        return false;
    }
    compiled = true;
    return true;
}

bool MatProgram::Link(RenderDevice* device, MatShader* vertex, MatShader* fragment, bool force)
{
    if (deviceProgram && !force)
        return true;
    deviceProgram = device->CreateProgram();
    if (!deviceProgram)
        return false;
    // Both shader pointers are used unchecked, so neither may be null.
    if (!deviceProgram->AttachShader(vertex->deviceShader.Get()) ||
        !deviceProgram->AttachShader(fragment->deviceShader.Get()))
        return false;
    return deviceProgram->Link();
}

MatShader* ShaderCache::FindOrCreateVertex(const String& name, const String& defines)
{
    return FindOrCreateShader(vertexShaders, name, defines, MatShader::kVertex);
}

MatShader* ShaderCache::FindOrCreateFragment(const String& name, const String& defines)
{
    return FindOrCreateShader(fragmentShaders, name, defines, MatShader::kFragment);
}

MatProgram* ShaderCache::FindOrCreateProgram(const String& vertexName, const String& fragmentName,
                                             const String& defines, int32_t variant)
{
    // The variant takes part in the key as decimal text, so 12 adds "2:12"; the program record
    // itself does not store it.
    String number;
    number.Format("%d", variant);
    RefPtr<MatProgram>& slot = programs.ValueAt(programs.FindOrAdd(KeyOf({&defines, &vertexName, &fragmentName, &number})));
    if (!slot)
        slot = new MatProgram();
    return slot.Get();
}

// Pointers handed out earlier stay valid only where the caller holds a reference of its own.
void ShaderCache::Clear()
{
    programs.Clear();
    vertexShaders.Clear();
    fragmentShaders.Clear();
}

} // namespace Engine
