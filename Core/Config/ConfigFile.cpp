#include "Core/Config/ConfigFile.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Vfs/Vfs.h"

#include <climits>
#include <cstring>

// The token kind of "=".
static constexpr int32_t kTokenAssign = 53;

// Opens the file in the configuration folder, else the name as given, both
// through the virtual file system, so that a file in a mounted folder or
// archive is found too.
static bool OpenConfigForReading(VfsFile* file, const String& fileName)
{
    String path = GetConfigFolder();
    path.AppendPath(fileName);
    // A file served by a mount is not in the configuration folder: that
    // miss is expected and not worth an error line.
    Vfs::BeginQuiet();
    bool opened = file->Open(path, kFileRead, kShareAll);
    Vfs::EndQuiet();
    return opened || file->Open(fileName, kFileRead, kShareAll);
}

bool CVarManager::LoadConfig(const String& fileName)
{
    return LoadConfigFile(fileName, false, 0);
}

bool CVarManager::LoadConfigFile(const String& fileName, bool create, int32_t createFlags)
{
    RefPtr<VfsFile> file = new VfsFile();
    if (!OpenConfigForReading(file.Get(), fileName))
        return false;
    Array<uint8_t> bytes;
    bool readAll = file->ReadAll(bytes, 1, INT_MAX);
    file->Close();
    if (!readAll)
        return false;
    // A UTF-8 byte-order mark is not part of the text.
    int32_t start = 0;
    if (bytes.Count() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        start = 3;
    MemoryStream input(bytes.Data() + start, bytes.Count() - start);
    TokenStream tokens(4);
    tokens.SetSource(&input, fileName);
    return ParseConfig(tokens, create, createFlags);
}

// One statement: dotted name, "=", value. False at the first part that does
// not fit; line is then the line of the last token read.
static bool ParseStatement(CVarManager* manager, TokenStream& stream, bool create, int32_t createFlags, int32_t& line)
{
    Token token;
    String name;
    for (;;) {
        stream.GetToken(token);
        line = token.line;
        token.KeywordToIdentifier();
        if (token.kind != kTokenIdentifier)
            return false;
        name.AppendCStr(token.text);
        if (stream.PeekToken(token) != kTokenDot)
            break;
        stream.SkipToken();
        name.AppendCStr(".");
    }
    stream.GetToken(token);
    line = token.line;
    if (token.kind != kTokenAssign)
        return false;
    CVar* variable = manager->Find(name);
    if (!variable) {
        if (!create)
            return false;
        int32_t kind = stream.PeekToken(token);
        if (kind == kTokenMinus || kind == kTokenInteger || kind == kTokenFloat)
            variable = new DoubleCVar(name, createFlags | CVAR_FROM_FILE, 0.0);
        else if (kind == kTokenString)
            variable = new StringCVar(name, createFlags | CVAR_FROM_FILE, "");
        else
            return false;
        manager->AddOwned(variable);
    }
    bool parsed = variable->Parse(stream);
    line = stream.GetPosition().line;
    return parsed;
}

bool CVarManager::ParseConfig(TokenStream& stream, bool create, int32_t createFlags)
{
    bool allRead = true;
    Token token;
    while (stream.PeekToken(token) != kTokenEnd) {
        int32_t line = token.line;
        if (ParseStatement(this, stream, create, createFlags, line))
            continue;
        allRead = false;
        Log::PrintLevel(Log::LevelWarning, "warning: %s: bad statement at line %d", stream.GetPosition().file.CStr(), line);
        // Skip the rest of the bad line and go on with the next one.
        while (stream.PeekToken(token) != kTokenEnd && token.line == line)
            stream.SkipToken();
    }
    return allRead;
}

// True when the file at path holds exactly text.
static bool FileHoldsText(const String& path, const uint8_t* text, int32_t length)
{
    File file;
    if (!file.Open(path, kFileRead, kShareAll))
        return false;
    Array<uint8_t> bytes;
    bool readAll = file.ReadAll(bytes, 0, INT_MAX);
    file.Close();
    return readAll && bytes.Count() == length && (length == 0 || std::memcmp(bytes.Data(), text, size_t(length)) == 0);
}

bool CVarManager::SaveConfig(const String& fileName, int32_t mask)
{
    MemoryStream text;
    for (int32_t i = 0; i < all.Count(); i++) {
        CVar* variable = all[i];
        if (mask != 0 && !(variable->GetFlags() & mask))
            continue;
        int32_t written = 0;
        if (!variable->Write(&text) || !text.Write("\n", 1, written) || written != 1)
            return false;
    }
    String path = GetConfigFolder();
    path.AppendPath(fileName);
    if (FileHoldsText(path, text.GetData(), text.DataSize()))
        return true;
    File file;
    if (!file.CreateSafe(path, kShareRead))
        return false;
    int32_t written = 0;
    if (!file.Write(text.GetData(), text.DataSize(), written) || written != text.DataSize()) {
        // The old file stays as it was.
        file.CloseAndDiscard();
        return false;
    }
    return file.Close();
}
