// Program building: shader sources or shader files through a render device
// into a linked program that owns its two shaders.
#include "Core/IO/File.h"
#include "Core/Vfs/Vfs.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"

#include <climits>
#include <cstdio>
#include <cstring>

// The vertex shader is created and compiled first, so a bad vertex source returns before a
// fragment shader exists. Until the two AddChild calls this method owns both shaders and deletes
// them on each failing path; after them the program does.
bool RenderProgram::Build(RenderProgram* program, RenderDevice* device, const char* vertexSource,
                          const char* fragmentSource)
{
    RenderShader* vertex = device->CreateShader(0);
    if (!vertex)
        return false;
    if (!vertex->SetSource(vertexSource, nullptr) || !vertex->Compile()) {
        delete vertex;
        return false;
    }
    RenderShader* fragment = device->CreateShader(1);
    bool built = fragment && fragment->SetSource(fragmentSource, nullptr) && fragment->Compile() &&
                 program->AttachShader(vertex) && program->AttachShader(fragment) && program->Link();
    // The fragment pointer may be null here, which delete accepts. Shaders already attached need
    // no detach call, because a shader's destructor asks its programs to let go of it. The program
    // itself stays with the caller.
    if (!built) {
        delete fragment;
        delete vertex;
        return false;
    }
    program->AddChild(vertex, true);
    program->AddChild(fragment, true);
    return true;
}

// The whole content of an opened file as text; false when reading fails.
static bool ReadWholeFile(VfsFile* file, bool opened, String& text)
{
    if (!opened)
        return false;
    Array<uint8_t> bytes;
    if (!file->ReadAll(bytes, 1, INT32_MAX))
        return false;
    text = String::StringFromChars(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
    return true;
}

bool RenderProgram::LoadFromFiles(RenderProgram* program, RenderDevice* device, const String& vertexPath,
                                  const String& fragmentPath)
{
    RefPtr<VfsFile> vertexFile = new VfsFile();
    RefPtr<VfsFile> fragmentFile = new VfsFile();
    bool vertexOpened = vertexFile->Open(vertexPath, kFileRead, kShareAll);
    bool fragmentOpened = fragmentFile->Open(fragmentPath, kFileRead, kShareAll);
    String vertexText, fragmentText;
    // A failed vertex read skips the fragment read, but both files are still closed before the
    // result is checked.
    bool read = ReadWholeFile(vertexFile.Get(), vertexOpened, vertexText) &&
                ReadWholeFile(fragmentFile.Get(), fragmentOpened, fragmentText);
    vertexFile->Close();
    fragmentFile->Close();
    if (!read)
        return false;
    return Build(program, device, vertexText.CStr(), fragmentText.CStr());
}

bool RenderProgram::LoadFromFile(RenderProgram* program, RenderDevice* device, const String& path)
{
    RefPtr<VfsFile> file = new VfsFile();
    bool opened = file->Open(path, kFileRead, kShareAll);
    String text;
    bool read = ReadWholeFile(file.Get(), opened, text);
    file->Close();
    if (!read)
        return false;
    return BuildFromSource(program, device, text);
}

// The values index the parts array in SplitSource, so they must stay within 0 to 2; -1 is left
// free to mean no marker.
enum SourcePart { kCommonPart = 0, kVertexPart = 1, kFragmentPart = 2 };

// The part a marker line names, or -1 for an ordinary line.
static int32_t MarkerPart(const char* line, size_t length)
{
    struct Marker { const char* text; size_t length; int32_t part; };
    static const Marker kMarkers[3] = {
        { "#common", 7, kCommonPart }, { "#vertex", 7, kVertexPart }, { "#fragment", 9, kFragmentPart } };
    // Just the start of the line is compared, so "#vertex main" is a marker too and the rest of
    // that line is dropped. The length test comes first because the line is a slice of the text,
    // and memcmp must not run past its end.
    for (const Marker& marker : kMarkers)
        if (length >= marker.length && std::memcmp(line, marker.text, marker.length) == 0)
            return marker.part;
    return -1;
}

static void AppendBytes(Array<char>& part, const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; i++)
        part.Add(bytes[i]);
}

// Line ends (LF, CRLF or a lone CR) become one LF each. A marker line is
// copied nowhere; its part gets "#line N" with the marker's own line number.
void RenderProgram::SplitSource(const String& text, String& vertexSource, String& fragmentSource)
{
    Array<char> parts[3];
    int32_t current = kCommonPart;
    const char* at = text.CStr();
    const char* end = at + text.Length();
    for (int32_t lineNumber = 1; at < end; lineNumber++) {
        const char* lineEnd = at;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            lineEnd++;
        bool hasEnd = lineEnd < end;
        const char* next = lineEnd;
        // A CRLF pair has to be skipped as two characters, or its LF would count as an extra line
        // and shift the later #line numbers. The bounds test covers a CR that is the very last
        // character.
        if (hasEnd)
            next += (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') ? 2 : 1;
        int32_t part = lineNumber > 1 ? MarkerPart(at, size_t(lineEnd - at)) : -1;
        if (part >= 0) {
            current = part;
            char directive[32];
            // At most 17 characters are written (6, ten digits and the LF), so the buffer always
            // holds the whole directive.
            int length = std::snprintf(directive, sizeof directive, "#line %d\n", lineNumber);
            AppendBytes(parts[current], directive, size_t(length));
        } else {
            AppendBytes(parts[current], at, size_t(lineEnd - at));
            if (hasEnd)
                parts[current].Add('\n');
        }
        at = next;
    }
    Array<char> vertex = parts[kCommonPart];
    AppendBytes(vertex, parts[kVertexPart].Data(), size_t(parts[kVertexPart].Count()));
    Array<char> fragment = parts[kCommonPart];
    AppendBytes(fragment, parts[kFragmentPart].Data(), size_t(parts[kFragmentPart].Count()));
    vertexSource = String::StringFromChars(vertex.Data(), vertex.Count());
    fragmentSource = String::StringFromChars(fragment.Data(), fragment.Count());
}

bool RenderProgram::BuildFromSource(RenderProgram* program, RenderDevice* device, const String& text)
{
    String vertexSource, fragmentSource;
    SplitSource(text, vertexSource, fragmentSource);
    return Build(program, device, vertexSource.CStr(), fragmentSource.CStr());
}
