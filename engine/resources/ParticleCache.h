// The particle effect definitions of the game folder's "particles" folder,
// parsed from ".pdef" files and kept by effect name. The render state owns
// one; the editor fills it at start-up and reloads it by Clear then LoadAll.
//
// Loading, clearing and listing run on the main thread. FindEffect may run on
// worker threads while no load or clear runs.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "engine/resources/ParticleDef.h"

class Stream;

class ParticleCache {
public:
    ParticleCache();
    ~ParticleCache();
    ParticleCache(const ParticleCache&) = delete;
    ParticleCache& operator=(const ParticleCache&) = delete;

    // Parses every folder/*.pdef in name order (a failure does not stop the
    // others) and logs the number of effects. False when any file failed.
    bool LoadAll(const String& folder);
    // True at once for a path parsed before. With a null stream the path is
    // opened through the Vfs; an open failure returns false silently.
    bool LoadFile(const String& path, Stream* stream = nullptr);
    // With a strong reference added; null when undefined.
    RefPtr<ParticleEffectDef> FindEffect(StringView name) const;
    // Every effect name, in the order names were first added.
    Array<String> GetEffectNames() const;
    int32_t GetEffectCount() const { return effects.Count(); }
    // Empties the cache and forgets which files were parsed; holders keep
    // their definitions.
    void Clear();

private:
    HashSet<String> loadedFiles;
    HashMap<String, RefPtr<ParticleEffectDef>> effects;
    HashSet<String> precipitationSounds;

    friend class ParticleDefParser;
};
