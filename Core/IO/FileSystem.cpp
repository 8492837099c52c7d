// The application folders record; the system calls are in the platform body.
#include "Core/IO/FileSystem.h"

namespace {

struct AppFolders {
    String baseFolder;
    String configFolder;
    String userFolder;
};

// Written by start-up (or a test) before other threads read it.
AppFolders s_folders;

} // namespace

void FreeAppFolders()
{
    s_folders.baseFolder.Release();
    s_folders.configFolder.Release();
    s_folders.userFolder.Release();
}

String GetBaseFolder() { return s_folders.baseFolder; }
String GetConfigFolder() { return s_folders.configFolder; }
String GetUserFolder() { return s_folders.userFolder; }

void SetBaseFolder(const String& path) { s_folders.baseFolder.AssignPath(path); }
void SetConfigFolder(const String& path) { s_folders.configFolder.AssignPath(path); }
void SetUserFolder(const String& path) { s_folders.userFolder.AssignPath(path); }
