// The application's folders and the small operating-system file services that
// are not streams: the base, configuration and user folders fixed at Core
// start-up, the process's current folder, existence tests, creating and
// deleting folders, moving and deleting files, file modes, and the lists of
// drives and user folders that the file dialog offers.
//
// Paths are UTF-8 Strings with forward slashes. Every operation reports
// failure by its result and logs nothing. The folders record is written at
// start-up and only read afterwards; the current folder is process-wide and
// changed under the Core global mutex when it exists.
// Files themselves are File (File.h), listings DirectoryIterator.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// An element of the drive and user-folder lists.
struct FolderEntry {
    String label;
    String path;
};

// Start-up step: the base folder is the executable's folder (its path with
// "/.." appended, normalised); the configuration and user folders are copies.
// When the executable's path cannot be read the folders stay empty.
void InitAppFolders();
// Shutdown step: releases the three folders.
void FreeAppFolders();

String GetBaseFolder();
String GetConfigFolder();
String GetUserFolder();
// Store a normalised copy of the path.
void SetBaseFolder(const String& path);
void SetConfigFolder(const String& path);
void SetUserFolder(const String& path);

// The process's current folder, normalised; empty when it cannot be read.
String GetCurrentFolder();
bool SetCurrentFolder(const String& path);

// True when the path names an existing file or folder (links followed).
bool PathExists(const String& path);
// True when the path can be listed as a folder.
bool FolderExists(const String& path);
// True when the path is not a folder and opens for reading. Never blocks:
// a FIFO without a writer counts as existing.
bool FileExists(const String& path);

// Creates one folder (parents are not created), permission bits 0775.
bool CreateFolder(const String& path);
// Deletes an empty folder.
bool DeleteFolder(const String& path);
// Moves a file, replacing an existing target in one step.
bool MoveFileReplacing(const String& from, const String& to);
bool RemoveFile(const String& path);

// The permission and type bits of the path, -1 on failure.
int32_t GetFileMode(const String& path);
bool SetFileMode(const String& path, int32_t mode);
// Clears or sets the owner's write bit, keeping every other bit.
bool SetReadOnly(const String& path, bool readOnly);
// True when the path exists and its owner's write bit is clear.
bool IsReadOnly(const String& path);

// One entry per drive; on Linux exactly one, label "/" and path "/".
Array<FolderEntry> ListDrives();
// The user's "Documents", "Pictures" and "Desktop" folders where the system
// names them; empty on Linux.
Array<FolderEntry> ListUserFolders();
