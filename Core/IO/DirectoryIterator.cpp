// The portable part of DirectoryIterator: path composition.
#include "Core/IO/DirectoryIterator.h"

#include "Core/IO/FileSystem.h"

// Keeps the folder that Open or OpenPath normalised and joins entry names to it, so a caller can
// reach what Next reports. Close releases the folder, so paths have to be composed before it.
DirectoryIterator::DirectoryIterator() : handle(nullptr), options(0), isRoot(false), plainPath(false) {}

DirectoryIterator::DirectoryIterator(const String& path) : DirectoryIterator()
{
    Open(path, kIncludeParent);
}

DirectoryIterator::~DirectoryIterator()
{
    Close();
}

bool DirectoryIterator::OpenPath(const String& path, int32_t openOptions)
{
    Close();
    options = openOptions;
    folder = path.GetNormalizedPath();
    isRoot = folder.EqualsCStr("/");
    plainPath = true;
    return true;
}

String DirectoryIterator::ComposePath(const String& name) const
{
    String full;
    // After OpenPath a relative folder stays relative: "maps" with "a.map" gives "maps/a.map".
    // After Open the current folder goes in front.
    if (folder.IsRelativePath() && !plainPath)
        full = GetCurrentFolder();
    full.AppendPath(folder);
    full.AppendPath(name);
    return full;
}

String DirectoryIterator::GetRelativePath(const String& name, const String& baseFolder) const
{
    String base = baseFolder;
    if (base.IsRelativePath()) {
        base = GetCurrentFolder();
        base.AppendPath(baseFolder);
    }
    String full = ComposePath(name);
    full.MakeRelativePath(base);
    return full;
}
