/*
 * Moves a document's bytes between disk and memory and turns the outcome into an error text or a
 * reload request. A load checks the path, opens the file, measures it by seeking, lets the size
 * decision accept or refuse it, and reads it in one call; the resulting outcome code is what the
 * message function words for the user. A save writes to a safe file that is either discarded or
 * closed into place. Nothing is kept between calls: all data travels through the parameters.
 */
#include "Lintrel/DocumentFile.h"

#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// One read of a known size is capped by the stream's 32-bit count.
static const int64_t kLargestRead = 0x7fffffff;

// The negative test comes first, since -1 would otherwise pass as a small size. 0 and 1073741824
// are accepted, 1073741825 is too large.
DocumentSizeDecision DecideDocumentSize(int64_t size)
{
    if (size < 0)
        return kDocumentSizeUnknown;
    return size > kLargestDocumentBytes ? kDocumentSizeTooLarge : kDocumentSizeAccepted;
}

bool IsRegularFile(const String& path)
{
    struct stat info;
    return stat(path.CStr(), &info) == 0 && S_ISREG(info.st_mode);
}

// Seeks back to the start so that ReadAll begins at the first byte. A failed seek gives -1, which
// DecideDocumentSize reports as unknown.
static int64_t QuerySize(File& file)
{
    if (!file.Seek(0, SEEK_END))
        return -1;
    int64_t size = file.Tell();
    if (!file.Seek(0, SEEK_SET))
        return -1;
    return size;
}

static bool ReadAll(File& file, int64_t size, Array<uint8_t>* bytes)
{
    if (size > kLargestRead)
        return false;
    bytes->Resize((int32_t)size);
    int32_t got = 0;
    // An empty file skips the read and succeeds with an empty array. A short read, as when the
    // file shrank after it was measured, counts as a failure and leaves no partial text behind.
    if (size > 0 && (!file.Read(bytes->Data(), (int32_t)size, got) || got != (int32_t)size)) {
        bytes->Clear();
        return false;
    }
    return true;
}

// Existence is tested first because a missing file has its own outcome, which sends the request to
// the game instead of showing an error. Once the file is open, each case falls through to the one
// Close.
DocumentLoadOutcome ReadDocumentFile(const String& target, Array<uint8_t>* bytes)
{
    if (!PathExists(target))
        return kDocumentMissing;
    if (!IsRegularFile(target))
        return kDocumentOpenFailed;
    File file;
    if (!file.Open(target, kFileRead, 7))
        return kDocumentOpenFailed;
    int64_t size = QuerySize(file);
    DocumentLoadOutcome outcome = kDocumentLoaded;
    switch (DecideDocumentSize(size)) {
    case kDocumentSizeTooLarge: outcome = kDocumentRefusedTooLarge; break;
    case kDocumentSizeUnknown: outcome = kDocumentRefusedSizeUnknown; break;
    case kDocumentSizeAccepted: outcome = ReadAll(file, size, bytes) ? kDocumentLoaded : kDocumentReadFailed; break;
    }
    file.Close();
    return outcome;
}

String DocumentLoadMessage(DocumentLoadOutcome outcome, const String& path)
{
    const char* format = nullptr;
    switch (outcome) {
    case kDocumentRefusedTooLarge: format = "Refuse to open files over 1Gb: %s"; break;
    case kDocumentRefusedSizeUnknown: format = "File size query failed, refuse to open %s"; break;
    case kDocumentOpenFailed: format = "Failed to open %s"; break;
    case kDocumentReadFailed: format = "Failed to read %s"; break;
    default: return String();
    }
    String text;
    text.Format(format, path.GetFileName().CStr());
    return text;
}

String ResolveDocumentPath(const String& projectFolder, const String& path)
{
    if (projectFolder.IsEmpty() || path.IsAbsolutePath())
        return path;
    // With folder "/game" and path "a.script" this gives "/game/a.script". Only a joined path is
    // normalised; the early return hands the path back as given.
    String joined = String::Concat(String::Concat(projectFolder, String::StringFromCStr("/")), path);
    joined.NormalizePath();
    return joined;
}

bool WriteDocumentFile(const String& target, const Array<uint8_t>& bytes)
{
    File file;
    if (!file.CreateSafe(target, 7))
        return false;
    int32_t written = 0;
    // An empty document skips Write, written stays 0 and matches the count, so it is saved as an
    // empty file.
    bool wrote = bytes.Count() == 0 || file.Write(bytes.Data(), bytes.Count(), written);
    if (!wrote || written != bytes.Count()) {
        // A short write must not replace the old file with part of the text.
        file.Discard();
        return false;
    }
    // The save counts only if Close succeeds, so its result must reach the caller.
    return file.Close();
}

String DocumentSaveMessage(const String& path)
{
    String text;
    text.Format("Failed to save %s", path.GetFileName().CStr());
    return text;
}

static bool EndsWith(const String& text, const char* suffix)
{
    int32_t length = (int32_t)strlen(suffix);
    // The length test must come first: it keeps the start of the comparison inside the text. For
    // "a.vert" and ".vert" the comparison starts at 6 - 5 = 1.
    return text.Length() >= length && memcmp(text.CStr() + text.Length() - length, suffix, (size_t)length) == 0;
}

const char* ReloadRequestFor(const String& storedPath)
{
    if (EndsWith(storedPath, ".script"))
        return "reload_scripts";
    if (EndsWith(storedPath, ".vert") || EndsWith(storedPath, ".frag") || EndsWith(storedPath, ".glsl"))
        return "reload_shaders";
    return nullptr;
}
