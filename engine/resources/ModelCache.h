// ModelCache: the model definitions of a game's ".mdef" files by name, and
// the models they name, created and loaded on a background job on first use.
// The editor keeps one cache, the render state another.
//
// Threads: parsing, lookups and LoadModelAsync run on the main thread. A
// load job touches only its model and the log; users wait for it through
// ModelFile::WaitForLoad.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"

class Stream;

namespace Engine {

class ModelCache {
public:
    ModelCache();
    ModelCache(const ModelCache&) = delete;
    ModelCache& operator=(const ModelCache&) = delete;

    // Parses every folder/*.mdef in name order and logs the definition
    // count; false when any file failed (every file is still tried).
    bool LoadDefinitions(const String& folder);
    // Parses a file once; a path parsed before returns true at once. With a
    // null stream the path is opened through the Vfs (false, silently, when
    // it cannot be).
    bool LoadFile(const String& path, Stream* stream = nullptr);
    // Forgets the parsed files and releases the definitions (and their models).
    void Clear();
    RefPtr<ModelDef> FindDef(const String& name) const;
    // Makes sure the definition's model exists and is loading or loaded;
    // false for an undefined name.
    bool LoadModelAsync(const String& name);
    Array<RefPtr<ModelDef>> ListDefs() const;
    void ReleaseMaterials();
    void SetLightmapBinder(const ModelLightmapBinder& binder) { lightmapBinder = binder; }
    // Replaces the text by the cache's copy, adding it when new, so equal
    // texts share one buffer.
    void InternString(String& text);

    ModelLightmapBinder lightmapBinder;
    HashSet<String> parsedFiles;
    HashSet<String> names;
    HashMap<String, RefPtr<ModelDef>> defs;
    bool readLightmapData;

private:
    friend class ModelDefParser;
};

} // namespace Engine
