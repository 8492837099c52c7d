// Path operations on String. Paths use '/' only; NormalizePath is the one
// place that makes them canonical, and every operation that builds a path
// normalises its result.
#include "Core/Text/String.h"

static bool IsSeparator(char c) { return c == '/' || c == ':'; }

// Index of the last '/' or ':' before index from, or -1.
static int32_t PreviousSeparator(const String& path, int32_t from)
{
    for (int32_t i = from - 1; i >= 0; i--)
        if (IsSeparator(path.At(i)))
            return i;
    return -1;
}

// The first run of slashes keeps at most two (a leading "//" and the one
// after a URL scheme survive); every later run is cut to one.
static void CollapseSlashRuns(String* path)
{
    bool firstRun = true;
    for (int32_t i = 0; i < path->Length(); i++) {
        if (path->At(i) != '/')
            continue;
        int32_t run = 1;
        while (i + run < path->Length() && path->At(i + run) == '/')
            run++;
        int32_t keep = firstRun ? 2 : 1;
        if (run > keep)
            path->Erase(i + keep, run - keep);
        firstRun = false;
        i += (run < keep ? run : keep) - 1;
    }
}

// Trims white space, surrounding quotes and a trailing '/' (not after ':')
// until none is left; false when nothing is left.
static bool TrimQuotesAndSlash(String* path)
{
    for (;;) {
        path->Trim();
        if (path->IsEmpty())
            return false;
        bool removed = false;
        int32_t length = path->Length();
        char first = path->At(0);
        if (length >= 2 && (first == '\'' || first == '"') && path->At(length - 1) == first) {
            path->Erase(length - 1, 1);
            path->Erase(0, 1);
            removed = true;
        }
        length = path->Length();
        if (length > 1 && path->At(length - 1) == '/' && path->At(length - 2) != ':') {
            path->Erase(length - 1, 1);
            removed = true;
        }
        if (!removed)
            return true;
    }
}

// One pass folding "segment/../"; returns whether anything was folded.
static bool FoldParentSegments(String* path)
{
    bool folded = false;
    int32_t at = path->FindCStr("/../", 1);
    while (at >= 1) {
        char before = path->At(at - 1);
        if (before == '.' || before == '/' || before == ':') {
            at = path->FindCStr("/../", at + 1);
            continue;
        }
        int32_t separator = PreviousSeparator(*path, at - 1);
        path->Erase(separator + 1, at + 4 - (separator + 1));
        folded = true;
        at = path->FindCStr("/../", separator < 1 ? 1 : separator);
    }
    return folded;
}

// Folds trailing "segment/.." into "…/", keeping the trailing '/'.
static void FoldTrailingParent(String* path)
{
    while (path->EndsWithCStr("/..")) {
        int32_t p = path->Length() - 4;
        if (p < 0 || path->At(p) == '.' || IsSeparator(path->At(p)))
            return;
        p = PreviousSeparator(*path, p);
        path->Erase(p + 1, -1);
    }
}

void String::NormalizePath()
{
    ReplaceChar('\\', '/');
    while (ReplaceCStr("/./", "/") > 0) {
    }
    while (StartsWithCStr("./"))
        Erase(0, 2);
    CollapseSlashRuns(this);
    if (!TrimQuotesAndSlash(this))
        return;
    while (FoldParentSegments(this)) {
    }
    while (EndsWithCStr("/."))
        Erase(Length() - 2, 2);
    FoldTrailingParent(this);
    if (Length() > 2 && At(1) == ':' && At(2) == '/' && At(0) >= 'A' && At(0) <= 'Z') {
        ReleaseBuffer(PrepareChange(Length()));
        buffer->Chars()[0] = char(buffer->Chars()[0] + 32);
    }
}

String String::GetNormalizedPath() const
{
    String copy(*this);
    copy.NormalizePath();
    return copy;
}

void String::AssignPath(const String& other)
{
    Assign(other);
    NormalizePath();
}

void String::AppendPath(const String& component)
{
    if (IsEmpty()) {
        AssignPath(component);
        return;
    }
    String normalized = component.GetNormalizedPath();
    if (normalized.IsEmpty())
        return;
    if (!EndsWithChar('/') && !normalized.StartsWithChar('/'))
        AppendChar('/');
    Append(normalized);
    NormalizePath();
}

void String::AppendPathCStr(const char* text) { AppendPath(StringFromCStr(text)); }

bool String::MakeRelativePath(const String& base)
{
    String folder = base.GetNormalizedPath();
    int32_t i = 0;
    while (i < Length() && i < folder.Length() && At(i) == folder.At(i))
        i++;

    if (i == folder.Length() && Length() > i && At(i) == '/') {
        Erase(0, i + 1);
    } else {
        while (i > 0 && folder.At(i - 1) != '/')
            i--;
        Erase(0, i);
    }

    int32_t ups = i < folder.Length() ? 1 : 0;
    for (int32_t j = i; j < folder.Length(); j++)
        if (folder.At(j) == '/')
            ups++;
    String relative;
    for (int32_t j = 0; j < ups; j++)
        relative.AppendCStr("../");
    relative.Append(*this);
    relative.NormalizePath();
    *this = relative;
    return true;
}

// The last component: this path made relative to its own parent.
String String::GetFileName() const
{
    String parent = ConcatStringCStr(*this, "/..");
    parent.NormalizePath();
    String name(*this);
    name.MakeRelativePath(parent);
    return name;
}

bool String::IsAbsolutePath() const { return StartsWithChar('/') || FindCStr(":/") >= 0; }

int32_t String::FindExtension() const
{
    for (int32_t i = Length() - 1; i >= 0; i--) {
        char c = At(i);
        if (c == '/' || c == '\\' || c == ':')
            return -1;
        if (c == '.') {
            // A dot that starts the name marks a hidden file, not an extension.
            if (i == 0 || At(i - 1) == '/' || At(i - 1) == '\\')
                return -1;
            return i;
        }
    }
    return -1;
}

String String::GetExtension() const
{
    int32_t dot = FindExtension();
    return dot < 0 ? String() : Mid(dot + 1, -1);
}

void String::SetExtension(const char* extension)
{
    if (extension != nullptr && extension[0] == '.')
        extension++;
    int32_t dot = FindExtension();
    if (extension == nullptr || extension[0] == 0) {
        if (dot >= 0)
            Erase(dot, -1);
    } else if (dot >= 0) {
        Erase(dot + 1, -1);
        AppendCStr(extension);
    } else {
        AppendChar('.');
        AppendCStr(extension);
    }
    NormalizePath();
}
