// The engine's sound, generated-sample and reverb definitions, parsed from
// ".sdef" files, kept by name, and the loading of a sound's samples through
// the HighLevelAudio. Generated samples are rendered on the audio system's
// job by GenerateSample with a private mixer.
//
// Parsing, lookups and loading run on the main thread. Sound and reverb
// definitions are keyed by the name written; generated samples by the
// file's folder joined with the name, the form a sound's sample entry
// takes, so a sound names a generated sample of its folder directly.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "engine/resources/ReverbDef.h"
#include "engine/resources/SoundDef.h"

class HighLevelAudio;
class Sample;
class Stream;

class SoundCache {
public:
    SoundCache();
    ~SoundCache();
    SoundCache(const SoundCache&) = delete;
    SoundCache& operator=(const SoundCache&) = delete;

    // Parses every folder/*.sdef in name order and logs the three counts.
    // False when any file failed; every file is still tried.
    bool LoadDefs(const String& folder);
    // True at once for a path parsed before. With a null stream the path is
    // opened through the Vfs.
    bool LoadDefFile(const String& path, Stream* stream = nullptr);
    // Empties the three maps and forgets which files were parsed.
    void Clear();

    void SetAudio(HighLevelAudio* audio);
    HighLevelAudio* GetAudio() const { return audio; }
    // With a reference added; null when undefined.
    RefPtr<ReverbDef> FindReverbDef(const String& name) const;
    RefPtr<SoundDef> FindSoundDef(const String& name) const;
    RefPtr<GeneratedSampleDef> FindSampleDef(const String& key) const;
    // Loads every sample of the sound; false for an undefined name, no
    // audio, or a sample that did not load.
    bool PrecacheSound(const String& name);
    // The entry's sample, loading it (or starting its generation) on first
    // use; null without audio or entry.
    Sample* LoadSample(SoundSampleEntry* entry);
    Array<String> GetSoundNames() const;
    Array<String> GetReverbNames() const;
    int32_t GetSampleDefCount() const { return sampleDefs.Count(); }
    int32_t GetSoundDefCount() const { return soundDefs.Count(); }
    int32_t GetReverbDefCount() const { return reverbDefs.Count(); }

    // Renders the definition's parts one after another into output.
    // Runs on a job thread; reads only the definition and its part samples.
    static void GenerateSample(const GeneratedSampleDef& def, Sample* output);

private:
    bool Parse(Stream* stream, const String& path);

    HashSet<String> loadedFiles;
    HashMap<String, RefPtr<GeneratedSampleDef>> sampleDefs;
    HashMap<String, RefPtr<SoundDef>> soundDefs;
    HashMap<String, RefPtr<ReverbDef>> reverbDefs;
    HighLevelAudio* audio;  // null: nothing loads

    friend class SoundDefParser;
};
