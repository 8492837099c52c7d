// Reading a document's file for a tab: the limits and outcomes of a load,
// apart from any widget, so that a load may run on any thread and report
// to the main thread. Also the path rules of documents: resolution against
// the project folder and the name shown in messages.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// Largest file a tab takes: 1 GiB, exactly that size included.
constexpr int64_t kLargestDocumentBytes = 0x40000000;

enum DocumentSizeDecision : int32_t {
    kDocumentSizeAccepted = 0,
    kDocumentSizeTooLarge = 1,
    kDocumentSizeUnknown = 2,  // the size query failed (-1)
};

// [size: bytes, -1 = unknown]
DocumentSizeDecision DecideDocumentSize(int64_t size);

enum DocumentLoadOutcome : int32_t {
    kDocumentLoaded = 0,
    kDocumentRefusedTooLarge = 1,
    kDocumentRefusedSizeUnknown = 2,
    kDocumentOpenFailed = 3,  // exists but is no regular file or does not open
    kDocumentReadFailed = 4,
    kDocumentMissing = 5,     // not on this disk: ask the game for it
};

// True for a regular file (links followed). Only these are opened: opening a
// pipe or a device could block the main thread for good.
bool IsRegularFile(const String& path);

// Reads the whole file at the resolved target path into bytes.
DocumentLoadOutcome ReadDocumentFile(const String& target, Array<uint8_t>* bytes);

// The error text of an outcome that ends the tab, with the last component of
// the path; empty for a load or a missing file.
String DocumentLoadMessage(DocumentLoadOutcome outcome, const String& path);

// A relative path joined to the project folder when that is known; an
// absolute path, or any path without a project folder, stays.
String ResolveDocumentPath(const String& projectFolder, const String& path);

// Writes a document's encoded bytes through a safe save: the target is
// replaced only after every byte reached the temporary file and the move
// succeeded; otherwise the temporary file is discarded and the old file
// stays. True on success.
bool WriteDocumentFile(const String& target, const Array<uint8_t>& bytes);
// "Failed to save %s" with the last component of the path.
String DocumentSaveMessage(const String& path);
// The reload the game needs after a saved file: "reload_scripts" for
// ".script", "reload_shaders" for ".vert", ".frag" or ".glsl" (exact case),
// else null.
const char* ReloadRequestFor(const String& storedPath);
