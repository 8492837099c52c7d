#include "Core/Config/ConfigFile.h"

#include "Core/Containers/HashSet.h"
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

// The whole file at path; false when it is missing or cannot be read.
static bool ReadWholeFile(const String& path, Array<uint8_t>& bytes)
{
    File file;
    if (!file.Open(path, kFileRead, kShareAll))
        return false;
    bool readAll = file.ReadAll(bytes, 0, INT_MAX);
    file.Close();
    return readAll;
}

// True when the line holds one statement and nothing else ("name = value",
// comments aside) and that statement sets a variable the save writes.
static bool IsWrittenStatementLine(const uint8_t* line, int32_t length, const HashSet<String>& written)
{
    MemoryStream input(line, length);
    TokenStream tokens(4);
    tokens.SetSource(&input, String());
    Token token;
    String name;
    for (;;) {
        tokens.GetToken(token);
        token.KeywordToIdentifier();
        if (token.kind != kTokenIdentifier)
            return false;
        name.AppendCStr(token.text);
        if (tokens.PeekToken(token) != kTokenDot)
            break;
        tokens.SkipToken();
        name.AppendCStr(".");
    }
    if (tokens.GetToken(token) != kTokenAssign)
        return false;
    int32_t kind = tokens.GetToken(token);
    if (kind == kTokenPlus || kind == kTokenMinus)
        kind = tokens.GetToken(token);
    if (kind != kTokenInteger && kind != kTokenFloat && kind != kTokenIdentifier && kind != kTokenString &&
        kind != kTokenSingleString)
        return false;
    return tokens.PeekToken(token) == kTokenEnd && written.Contains(name);
}

// The lines of the old file that the new text does not replace: comments,
// statements of variables the mask leaves out (a setting the user wrote by
// hand) and names no variable has. They go first, so the values written
// after them win when a kept line also sets a written variable. Blank lines
// are dropped, and so is a line that only sets a written variable.
static bool WriteKeptLines(const Array<uint8_t>& old, const HashSet<String>& written, MemoryStream& text)
{
    int32_t at = 0;
    while (at < old.Count()) {
        int32_t end = at;
        while (end < old.Count() && old[end] != '\n')
            end++;
        const uint8_t* line = old.Data() + at;
        int32_t length = end - at;
        bool blank = true;
        for (int32_t i = 0; i < length && blank; i++)
            blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f';
        if (!blank && !IsWrittenStatementLine(line, length, written)) {
            int32_t count = 0;
            if (!text.Write(line, length, count) || count != length || !text.Write("\n", 1, count) || count != 1)
                return false;
        }
        at = end + 1;
    }
    return true;
}

bool CVarManager::SaveConfig(const String& fileName, int32_t mask)
{
    String path = GetConfigFolder();
    path.AppendPath(fileName);
    Array<uint8_t> old;
    bool hadFile = ReadWholeFile(path, old);

    HashSet<String> written;
    for (int32_t i = 0; i < all.Count(); i++)
        if (mask == 0 || (all[i]->GetFlags() & mask))
            written.Insert(all[i]->GetName());
    MemoryStream text;
    if (hadFile && !WriteKeptLines(old, written, text))
        return false;
    for (int32_t i = 0; i < all.Count(); i++) {
        CVar* variable = all[i];
        if (mask != 0 && !(variable->GetFlags() & mask))
            continue;
        int32_t count = 0;
        if (!variable->Write(&text) || !text.Write("\n", 1, count) || count != 1)
            return false;
    }
    if (hadFile && old.Count() == text.DataSize() &&
        (old.Count() == 0 || std::memcmp(old.Data(), text.GetData(), size_t(old.Count())) == 0))
        return true;
    File file;
    if (!file.CreateSafe(path, kShareRead))
        return false;
    int32_t count = 0;
    if (!file.Write(text.GetData(), text.DataSize(), count) || count != text.DataSize()) {
        // The old file stays as it was.
        file.CloseAndDiscard();
        return false;
    }
    return file.Close();
}
