// The engine console: a ring of the last log lines for the host's log view
// and a table of named commands that inspect the running engine. A host
// splits a typed line into words, looks the first one up with FindCommand
// and calls it with the console and the remaining words.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Locks/Mutex.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"

#include <cstdint>

class Console {
public:
    using Command = void (*)(Console& console, const Array<String>& arguments);

    struct Line {
        int32_t level = 0;
        String text;
    };

    // At most this many lines are kept; older ones are dropped.
    static constexpr int32_t kMaxLines = 10000;

    // Creates the one console, registers its commands and adds its log
    // callback; null when it cannot be allocated.
    static Console* Create();
    static void Destroy();
    static Console* Get();

    // The stored line texts, oldest first.
    Array<String> GetLines();
    // The command of that name, or null.
    Command FindCommand(const String& name);
    // The sorted names "help" lists: the host's names and the table's.
    Array<String> GetCommandNames();

    // Splits the text at every CR and LF (keeping empty parts) and stores
    // each part as a line of the given level.
    void AddLog(int32_t level, const String& text);
    // Empties the ring.
    void ClearLines();

    int32_t GetStoredCount();
    int32_t GetViewPosition();

    Delegate<bool()> commandHook;
    Delegate<Array<String>()> commandListProvider;
    Mutex mutex;
    String pending;
    Array<Line> ring;
    int32_t stored = 0;
    int32_t oldest = 0;
    int32_t newest = 0;
    Array<String> history;
    int32_t viewPosition = 0;
    float scale = 1.0f;
    int32_t hostValue = 0;
    void* hostObject = nullptr; // reaches the render device for "resources"
    void* hostData = nullptr;
    Log::Callback logCallback;
    // Actors "spawn" has made into the map package it names (counted again
    // from 0 for another package); kMaxSpawnedTotal at most.
    static constexpr int32_t kMaxSpawnedTotal = 10000;
    int32_t spawnedCount = 0;
    const void* spawnedInto = nullptr;

private:
    struct Entry {
        String name;
        Command function;
    };
    void Register(const char* name, Command function);
    void StoreLine(int32_t level, const String& text);

    Array<Entry> commands;
};
