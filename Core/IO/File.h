// File: the Stream over one operating-system file. Every program writes its
// maps, configuration, logs, textures and exports through it, and the virtual
// file system and ZIP archives read through it.
//
// Safe save (open flag 0x20 with write or create, without read or append)
// writes to the path followed by "_#temp_%d" (the first number from the
// object's counter that no file has) and moves it over the path on Close, so
// a crash or a failed write never leaves a half-written target. When any
// write, the flush or the close of the temporary file failed, or the move
// fails, the temporary file is deleted, the target keeps its old content and
// Close reports false; the destructor does the same. The saved file keeps the
// permissions of the file it replaced. A path naming something that is not a
// regular file (a device or a pipe) is written directly, without safe save.
//
// New files get mode 0666 less the process umask.
//
// Objects come from the pool "File" (16 per block). A File belongs to one
// thread at a time; parallel readers each take their own (Clone). Nothing
// here logs.
#pragma once

#include "Core/Containers/Pool.h"
#include "Core/IO/Stream.h"
#include "Core/Text/String.h"

#include <cstdint>

// Open flags of File::Open.
enum FileOpenFlags : int32_t {
    kFileRead = 0x01,
    kFileWrite = 0x02,
    kFileCreate = 0x04,     // with truncate: make or empty; alone: make, fail when it exists
    kFileTruncate = 0x08,   // alone: empty an existing file
    kFileAppend = 0x10,     // every write goes to the end; the position is restored afterwards
    kFileSafeSave = 0x20,   // write a temporary file and move it over the path on close
    kFileNarrowPath = 0x40, // Windows only: narrow path in the process code page
    kFileVfs = 0x80,        // ignored by File; the virtual file system's files use it
    kFileRegularOnly = 0x100, // reading: only a regular file opens; a pipe, socket or
                              // device is refused (notRegular set) without waiting in the open
};

// Share flags: what others may do with the file meanwhile. Readers pass
// kShareAll, writers kShareRead. Linux keeps them only to hand them on to
// clones.
enum FileShareFlags : int32_t {
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
    kShareAll = kShareRead | kShareWrite | kShareDelete,
};

class File : public Stream {
    DECLARE_POOLED_CLASS(File)

public:
    File();
    File(const String& path, int32_t openFlags, int32_t shareFlags);
    ~File() override;

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override;
    // Writes every byte unless the system reports an error (then false with
    // the count written so far). With append the bytes land at the end and
    // the position is restored afterwards.
    bool Write(const void* buffer, int32_t size, int32_t& bytesWritten) override;
    // Commits a safe save; see the header comment. Closing a closed file
    // succeeds. The descriptor is gone afterwards even when closing failed.
    bool Close() override;
    int32_t GetFlags() override { return stateFlags; }
    bool Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() override;
    // Both succeed without doing anything on a file that is not writable.
    bool Flush() override;
    bool Truncate() override;
    // A second handle on the file actually written (the temporary file of a
    // safe save), at the same position; it neither truncates nor starts a
    // safe save of its own.
    Stream* Clone() override;
    void GetName(String& name) override { name = path; }

    // Closes an open file first (a failed close fails the open).
    virtual bool Open(const String& path, int32_t openFlags, int32_t shareFlags);

    // Write, create and truncate (0x0E).
    bool Create(const String& path, int32_t shareFlags);
    // Write, create, truncate and safe save (0x2E).
    bool CreateSafe(const String& path, int32_t shareFlags);
    // A C-style mode text ("r", "w", "a+", "wx", ...) opened with share
    // flags 7. Append on an existing file drops create.
    bool OpenWithMode(const String& path, const char* mode);
    // Closes without committing a safe save: the temporary file is deleted
    // and the target left as it was; true when closing and deleting worked.
    bool Discard();
    // As Discard, but keeps the path.
    bool CloseAndDiscard();
    // Opens the other file's path with its open and share flags.
    bool Reopen(const File& other);
    // The temporary name the next safe save of this object uses.
    String GetTempPath() const;
    // Deletes the temporary files that safe saves of the path left behind
    // when they were cut short (regular files named the path followed by
    // "_#temp_" and a number; links are left alone). Returns how many went.
    static int32_t RemoveSafeSaveLeftovers(const String& path);
    bool IsOpen() const { return handle != 0; }

    // The POSIX descriptor + 1; 0 when closed.
    intptr_t handle;
    String path;
    int32_t stateFlags;
    // Number of the safe-save name; kept across opens.
    int32_t tempNumber;
    // Of the last successful open, without safe save when it was dropped.
    int32_t openFlags;
    int32_t shareFlags;
    // A write, flush or truncation failed since the open: a safe save must
    // not be committed.
    bool writeFailed;
    // The last open with kFileRegularOnly found something other than a
    // regular file at the path.
    bool notRegular;

private:
    bool CloseDescriptor(bool commit, bool keepPath);
};

// Turns a C-style mode text into open flags (share flags become kShareAll): 'r' read;
// 'w' write, create, truncate; 'a' read, write, create, append; '+' read and
// write, dropping truncate after 'a'; 'x' drops truncate. False for null.
bool ParseOpenMode(const char* mode, int32_t& openFlags, int32_t& shareFlags);

// Writes to a POSIX descriptor stored + 1; true when every byte was written.
bool WriteDescriptor(intptr_t handle, const void* buffer, int32_t size, int32_t& bytesWritten);

// Last-write time in seconds since 1970-01-01 UTC.
bool GetFileModificationTime(const String& path, int64_t& seconds);
// Sets the access and modification times.
bool SetFileModificationTime(const String& path, int64_t seconds);
// 100-nanosecond ticks since 1601-01-01 to seconds since 1970-01-01; 0 for
// anything before 1970.
int64_t FileTimeToUnixTime(uint64_t ticks);
