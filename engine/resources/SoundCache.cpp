// Parsing of ".sdef" files and the sound cache's lookups and loading.
#include "engine/resources/SoundCache.h"
#include "engine/resources/DefinitionParser.h"

#include "Audio/HighLevelAudio.h"
#include "Audio/Sample.h"
#include "Core/Diag/Log.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"

#include <cmath>
#include <cstring>

// NaN fails the first comparison and gives 0.
static float Clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// To the nearest integer, halves away from zero, clamped; NaN gives low.
static int32_t RoundClamped(double v, int32_t low, int32_t high)
{
    double r = std::round(v);
    if (!(r >= low))
        return low;
    // The upper bound is tested before the cast, because converting a double outside the range of
    // int32_t is undefined.
    return r > high ? high : int32_t(r);
}

// The folder part of a path, "" for a bare name.
static String FolderOf(const String& path)
{
    const char* text = path.CStr();
    const char* slash = std::strrchr(text, '/');
    return slash ? String::StringFromChars(text, int32_t(slash - text)) : String();
}

// File names in a definition are relative to the folder of the ".sdef" file: "click.wav" in
// "sounds/ui" becomes "sounds/ui/click.wav".
static String JoinFolder(const String& folder, const char* name)
{
    String joined = folder;
    joined.AppendPathCStr(name);
    return joined;
}

// One file's statements. The first error logs its message and ends the
// parse; definitions completed or begun before it stay in the cache.
class SoundDefParser : DefinitionParser {
public:
    SoundDefParser(SoundCache& cache, Stream* stream, const String& path)
        : DefinitionParser(stream, path), cache(cache), folder(FolderOf(path))
    {
    }

    bool ParseFile();

private:
    // Only word tokens match, so a quoted string that spells a keyword is still taken as a string.
    bool Is(const char* word) const { return IsWord(token) && token.TextEquals(word); }
    bool ReadChannel(int32_t& channel);

    bool ParseSampleDef();
    bool ParseSoundDef();
    bool ParseSampleLine(SoundDef& def);
    bool ParseReverbDef();
    bool ParseCombBlock(ReverbDef& def);
    bool ParseAllpassBlock(ReverbDef& def);
    template<class Record, class FieldOf>
    bool ParseStageBlock(Record (*stages)[2], int32_t count, const char* rangeMessage, FieldOf fieldOf);

    // The head of a named definition: its name, a new record marked with
    // where it stands (registered at once, so a later error keeps it), and
    // the opening brace. Null when the head is malformed.
    template<class T>
    T* BeginDef(HashMap<String, RefPtr<T>>& map, const char* nameMessage, const char* kind)
    {
        String name;
        if (!ReadName(nameMessage, name))
            return nullptr;
        T* def = new T();
        def->sourceColumn = token.column;
        def->sourceLine = token.line;
        def->sourceFile = path;
        Register(map, name, def, kind);
        return ExpectOpen() ? def : nullptr;
    }

    // Held by reference: the parser writes straight into the cache and must not outlive it.
    SoundCache& cache;
    String folder;
};

// Each statement parser reads through its own closing brace, so the next token here starts a new
// statement or ends the file. An empty file is valid.
bool SoundDefParser::ParseFile()
{
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenEnd)
            return true;
        if (!IsWord(token))
            return Fail("Expected identifier");
        bool ok;
        if (Is("sample"))
            ok = ParseSampleDef();
        else if (Is("sound"))
            ok = ParseSoundDef();
        else if (Is("reverb"))
            ok = ParseReverbDef();
        else
            ok = Unexpected();
        if (!ok)
            return false;
    }
}

bool SoundDefParser::ParseSampleDef()
{
    String name;
    if (!ReadName("Expected sample name", name))
        return false;
    GeneratedSampleDef* def = new GeneratedSampleDef();
    // The key is the path joined with the folder, the same form ParseSampleLine gives an entry's
    // file name. That is how LoadSample finds a generated sample: "boom" defined in "sounds/fx" is
    // stored as "sounds/fx/boom", and a sound in that folder naming "boom" asks for the same key.
    def->name = JoinFolder(folder, name.CStr());
    Register(cache.sampleDefs, def->name, def, "sample def");
    if (!ExpectOpen())
        return false;
    // Collects the settings for the next "play", which copies them into a part and resets them.
    // In: volume 0.5 play "a.wav" play "b.wav", only the first part gets 0.5 and the second has
    // the defaults. Settings after the last "play" have no effect.
    GeneratedSamplePart pending;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        double n;
        if (Is("samplerate")) {
            if (!ReadNumber(n))
                return false;
            // A rate of 500 becomes 1000 and 22050.4 becomes 22050.
            def->samplerate = RoundClamped(n, 1000, 100000);
        } else if (Is("channels")) {
            if (!ReadNumber(n))
                return false;
            def->channels = RoundClamped(n, 1, 2);
        } else if (Is("compress")) {
            def->compress = 1;
            Token next;
            // The number is optional, so the next token is only peeked at: "compress" alone means
            // on, "compress 0" means off, and a keyword or brace that follows is left for the main
            // loop. A sign also counts as the start of a number.
            int32_t kind = tokens.PeekToken(next);
            if (kind == kTokenInteger || kind == kTokenFloat || kind == kTokenPlus || kind == kTokenMinus) {
                if (!ReadNumber(n))
                    return false;
                def->compress = n != 0.0;
            }
        } else if (Is("start") || Is("end") || Is("volume") || Is("time")) {
            // The enclosing test has already limited the word to these four, so the last branch
            // can only be "time".
            float* field = Is("start") ? &pending.start
                         : Is("end")   ? &pending.end
                         : Is("volume") ? &pending.volume
                                        : &pending.time;
            if (!ReadNumber(*field))
                return false;
            *field = Clamp01(*field);
        } else if (Is("pitch")) {
            if (!ReadNumber(pending.pitch))
                return false;
            // The negated test sends NaN to 0 along with negative values; there is no upper limit.
            if (!(pending.pitch > 0.0f))
                pending.pitch = 0.0f;
        } else if (Is("play")) {
            tokens.GetToken(token);
            uint8_t compress = 0;
            // An optional "compress" may stand between "play" and the file name. It applies to
            // this part alone and is separate from the definition's own compress setting.
            if (Is("compress")) {
                compress = 1;
                tokens.GetToken(token);
            }
            if (token.kind != kTokenString)
                return Fail("Expected filename");
            // The reference into the array holds because no other part is added before it is
            // filled in.
            GeneratedSamplePart& part = def->parts[def->parts.Add(pending)];
            part.fileName = JoinFolder(folder, token.text);
            part.compress = compress;
            pending = GeneratedSamplePart();
        } else {
            return Unexpected();
        }
    }
}

// The SoundDef fields a keyword sets with a number.
struct SoundNumberField {
    const char* keyword;
    // A pointer to member lets one constant table serve every SoundDef. A new numeric keyword
    // needs only a row in it.
    float SoundDef::*field;
};

// Some fields have two spellings, such as "radius_min" and "min_radius". Both write the same
// field, so the later one in the file wins.
static const SoundNumberField kSoundNumberFields[] = {
    { "pitch", &SoundDef::pitch },
    { "volume", &SoundDef::volume },
    { "radius_min", &SoundDef::radiusMin },
    { "min_radius", &SoundDef::radiusMin },
    { "radius_max", &SoundDef::radiusMax },
    { "max_radius", &SoundDef::radiusMax },
    { "spatial_radius_min", &SoundDef::spatialRadiusMin },
    { "min_spatial_radius", &SoundDef::spatialRadiusMin },
    { "spatial_radius_max", &SoundDef::spatialRadiusMax },
    { "max_spatial_radius", &SoundDef::spatialRadiusMax },
    { "falloff_curve", &SoundDef::falloffCurve },
    { "doppler_factor", &SoundDef::dopplerFactor },
    { "doppler", &SoundDef::dopplerFactor },
    { "pitch_random", &SoundDef::pitchRandom },
    { "volume_random", &SoundDef::volumeRandom },
    { "offset_random", &SoundDef::offsetRandom },
};

struct SoundFlagField {
    const char* keyword;
    uint8_t SoundDef::*field;
};

// Unlike "compress" in a sample definition, these words need a number after them: zero turns the
// flag off and any other value turns it on.
static const SoundFlagField kSoundFlagFields[] = {
    { "is_2d", &SoundDef::is2d },
    { "no_hrtf", &SoundDef::noHrtf },
    { "no_damping", &SoundDef::noDamping },
    { "unload", &SoundDef::unload },
};

bool SoundDefParser::ParseSoundDef()
{
    SoundDef* def = BeginDef(cache.soundDefs, "Expected sound name", "sound def");
    if (!def)
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        // Handled ahead of the tables because options and a file name follow it, not a number.
        // Each "sample" line adds one more entry to the sound.
        if (Is("sample")) {
            if (!ParseSampleLine(*def))
                return false;
            continue;
        }
        // Once a number has been read, the current token may no longer be the keyword. The flag
        // loop checks known before comparing, so what was read is not tested as another keyword.
        bool known = false;
        for (const SoundNumberField& f : kSoundNumberFields) {
            if (Is(f.keyword)) {
                if (!ReadNumber(def->*f.field))
                    return false;
                known = true;
                break;
            }
        }
        for (const SoundFlagField& f : kSoundFlagFields) {
            if (!known && Is(f.keyword)) {
                double n;
                if (!ReadNumber(n))
                    return false;
                def->*f.field = n != 0.0;
                known = true;
            }
        }
        if (!known)
            return Unexpected();
        // The table carries no limits of its own, so this one field is clamped here after each
        // keyword: 1.5 becomes 1. The other numbers are stored as read.
        def->offsetRandom = Clamp01(def->offsetRandom);
    }
}

// Reads options in any order until a file name ends the line, so "compress", "loop" and "start"
// only count before the name. A file whose name is one of these words has to be quoted.
bool SoundDefParser::ParseSampleLine(SoundDef& def)
{
    SoundSampleEntry& entry = def.samples[def.samples.Add(SoundSampleEntry())];
    for (;;) {
        tokens.GetToken(token);
        if (Is("compress")) {
            entry.compress = 1;
        } else if (Is("loop")) {
            entry.loopStart = 0;
        } else if (Is("start")) {
            Token next;
            // The equals sign is optional: "start=4410" and "start 4410" mean the same. A quoted
            // "=" is not skipped.
            if (tokens.PeekToken(next) != kTokenString && next.TextEquals("="))
                tokens.SkipToken();
            tokens.GetToken(token);
            // Compared as an unsigned 64-bit value before narrowing. 2147483648 is refused here;
            // cast to int32_t it would turn negative, which LoadSample takes as no loop.
            if (token.kind != kTokenInteger || token.value > uint64_t(INT32_MAX))
                return Fail("Expected loop start");
            entry.loopStart = int32_t(token.value);
        } else if (IsWord(token) || token.kind == kTokenString) {
            entry.fileName = JoinFolder(folder, token.text);
            return true;
        } else {
            return Fail("Expected sample filename");
        }
    }
}

bool SoundDefParser::ParseReverbDef()
{
    ReverbDef* def = BeginDef(cache.reverbDefs, "Expected reverb name", "reverb def");
    if (!def)
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        // Picks the field that takes the number, or null for words handled below. Values are
        // stored unclamped; ReverbProcessor limits the resulting delays when it sizes its lines.
        float* field = Is("delay")                ? &def->delay
                     : Is("gain")                 ? &def->gain
                     : Is("feedback")             ? &def->feedback
                     : Is("delay_offset")         ? &def->delayOffset
                     : Is("delay_offset_right")   ? &def->delayOffsetRight
                     : Is("convolve_gain")        ? &def->convolveGain
                                                  : nullptr;
        if (field) {
            if (!ReadNumber(*field))
                return false;
        } else if (Is("convolve")) {
            tokens.GetToken(token);
            if (token.kind != kTokenString)
                return Fail("Expected string");
            // Not joined with this file's folder, unlike sample names, because
            // ReverbProcessor::Configure puts "sounds/" in front of it.
            def->convolve = String::StringFromChars(token.text, token.textLength);
        } else if (Is("comb")) {
            if (!ParseCombBlock(*def))
                return false;
        } else if (Is("allpass")) {
            if (!ParseAllpassBlock(*def))
                return false;
        } else {
            return Unexpected();
        }
    }
}

// 0 left, 1 right, 2 both.
bool SoundDefParser::ReadChannel(int32_t& channel)
{
    tokens.GetToken(token);
    if (!IsWord(token))
        return Fail("Expected identifier");
    // Any other word selects both channels, so a misspelt "left" is accepted and sets the two of
    // them.
    channel = Is("left") ? 0 : Is("right") ? 1 : 2;
    return true;
}

// "index channel { word number ... }": the selected record (both for a
// channel word other than left or right) is zeroed, the words fill the
// left record (the right for "right"), and both copies the left at "}".
template<class Record, class FieldOf>
bool SoundDefParser::ParseStageBlock(Record (*stages)[2], int32_t count, const char* rangeMessage, FieldOf fieldOf)
{
    double n;
    if (!ReadNumber(n))
        return false;
    // The rounded value is checked while still a double, so NaN and huge numbers are refused
    // before the cast. With six comb stages 5.4 selects stage 5, while 5.5 rounds to 6 and is
    // refused.
    double index = std::round(n);
    if (!(index >= 0 && index < count))
        return Fail(rangeMessage);
    int32_t channel = 0;
    if (!ReadChannel(channel) || !ExpectOpen())
        return false;
    Record* records = stages[int32_t(index)];
    Record& record = records[channel == 1 ? 1 : 0];
    record = Record();
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            break;
        // fieldOf looks at the parser's current token and returns the field of this record that
        // the word names, or null when it names none.
        float* field = fieldOf(record);
        if (!field)
            return Unexpected();
        if (!ReadNumber(*field))
            return false;
    }
    // The copy replaces whatever the right channel had, so a "right" block that should differ must
    // come after the block for both.
    if (channel == 2)
        records[1] = records[0];
    return true;
}

bool SoundDefParser::ParseCombBlock(ReverbDef& def)
{
    // The lambda captures the parser because Is compares against its current token; the template
    // supplies the index, channel and brace handling shared with allpass blocks.
    return ParseStageBlock(def.combs, ReverbDef::kCombCount, "Comb index out of range", [this](ReverbComb& r) {
        return Is("delay")       ? &r.delay
             : Is("gain")        ? &r.gain
             : Is("feedback")    ? &r.feedback
             : Is("cutoff")      ? &r.cutoff
             : Is("resonance")   ? &r.resonance
             : Is("dry_gain")    ? &r.dryGain
                                 : nullptr;
    });
}

bool SoundDefParser::ParseAllpassBlock(ReverbDef& def)
{
    return ParseStageBlock(def.allpasses, ReverbDef::kAllpassCount, "Allpass index out of range",
                           [this](ReverbAllpass& r) { return Is("delay") ? &r.delay : Is("gain") ? &r.gain : nullptr; });
}

// Definitions can be parsed and looked up without audio. Until SetAudio is called, LoadSample
// returns null and PrecacheSound false.
SoundCache::SoundCache() : audio(nullptr) {}

SoundCache::~SoundCache() = default;

bool SoundCache::Parse(Stream* stream, const String& path)
{
    SoundDefParser parser(*this, stream, path);
    return parser.ParseFile();
}

bool SoundCache::LoadDefFile(const String& path, Stream* stream)
{
    if (loadedFiles.Contains(path))
        return true;
    // Marked before the file is opened or parsed, so each path is tried once until Clear, whatever
    // comes of it. This also stops a repeated call from registering the same definitions twice.
    loadedFiles.Insert(path);
    // A stream passed in replaces opening the file; path still serves as the key and as the base
    // for relative names.
    if (stream)
        return Parse(stream, path);
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, kShareAll))
        return false;
    return Parse(file.Get(), path);
}

bool SoundCache::LoadDefs(const String& folder)
{
    Array<String> files = GetVfs()->ListFiles(JoinFolder(folder, "*.sdef"), false);
    // Sorting makes the load order independent of the order in which the files are listed.
    SortStrings(files);
    bool ok = true;
    // LoadDefFile stands on the left of the && so that the remaining files are still loaded after
    // one has failed.
    for (const String& file : files)
        ok = LoadDefFile(file) && ok;
    Log::Printf("%d generated sample defs found", sampleDefs.Count());
    Log::Printf("%d sound defs found", soundDefs.Count());
    Log::Printf("%d reverb defs found", reverbDefs.Count());
    return ok;
}

void SoundCache::Clear()
{
    // Forgetting the paths along with the definitions lets the same files be loaded again. The
    // audio pointer is kept.
    loadedFiles.Clear();
    sampleDefs.Clear();
    soundDefs.Clear();
    reverbDefs.Clear();
}

void SoundCache::SetAudio(HighLevelAudio* highLevelAudio)
{
    // A plain pointer that the cache does not own, so the audio object must outlive its use here.
    // Samples already held by entries are not reloaded when it changes.
    audio = highLevelAudio;
}

template<class T>
static RefPtr<T> FindDef(const HashMap<String, RefPtr<T>>& map, const String& name)
{
    // Returns a reference of its own, so a definition that was found survives Clear; an unknown
    // name gives an empty pointer.
    const RefPtr<T>* found = map.FindValue(name);
    return found ? *found : RefPtr<T>();
}

RefPtr<ReverbDef> SoundCache::FindReverbDef(const String& name) const
{
    return FindDef(reverbDefs, name);
}

RefPtr<SoundDef> SoundCache::FindSoundDef(const String& name) const
{
    return FindDef(soundDefs, name);
}

RefPtr<GeneratedSampleDef> SoundCache::FindSampleDef(const String& key) const
{
    return FindDef(sampleDefs, key);
}

template<class T>
static Array<String> KeysOf(const HashMap<String, RefPtr<T>>& map)
{
    // The names come in the map's own order, not sorted.
    Array<String> names;
    for (int32_t i = 0; i < map.Count(); i++)
        names.Add(map.KeyAt(i));
    return names;
}

Array<String> SoundCache::GetSoundNames() const
{
    return KeysOf(soundDefs);
}

Array<String> SoundCache::GetReverbNames() const
{
    return KeysOf(reverbDefs);
}

// Flags of a sample load: 3 keeps the sample compressed in memory.
static int32_t LoadFlags(uint8_t compress)
{
    return compress ? (SamplePrepareEnvelope | SamplePrepareAdpcm) : SamplePrepareEnvelope;
}

Sample* SoundCache::LoadSample(SoundSampleEntry* entry)
{
    if (!audio || !entry)
        return nullptr;
    // The entry keeps a reference to its sample, so later calls return it at once. A failed load
    // stores nothing and is tried again next time.
    if (entry->sample.Get())
        return entry->sample.Get();
    Sample* sample = nullptr;
    // A generated definition takes precedence over a file with the same path.
    if (RefPtr<GeneratedSampleDef>* found = sampleDefs.FindValue(entry->fileName)) {
        // The generator captures this reference by value, so the definition stays alive for as
        // long as the generator does, even if the cache is cleared in between.
        RefPtr<GeneratedSampleDef> def = *found;
        // The source samples are requested before the generator is handed over, so that they are
        // set on the parts by the time it can run.
        for (GeneratedSamplePart& part : def->parts)
            part.sample = audio->GetSample(LoadFlags(part.compress), part.fileName, SampleLoopNone, 0, false);
        HighLevelAudio::SampleGenerator generator = HighLevelAudio::SampleGenerator::FromLambda(
            [def](Sample* output) { SoundCache::GenerateSample(*def, output); });
        sample = audio->GetGeneratedSample(entry->fileName, generator);
    } else {
        // A negative loopStart means no loop. The word "loop" gives 0, which loops from the
        // beginning, and "start 4410" loops from 4410.
        bool loops = entry->loopStart >= 0;
        sample = audio->GetSample(LoadFlags(entry->compress), entry->fileName,
                                  loops ? SampleLoopForward : SampleLoopNone, loops ? entry->loopStart : 0, false);
    }
    if (sample)
        entry->sample = RefPtr<Sample>(sample);
    return sample;
}

bool SoundCache::PrecacheSound(const String& name)
{
    RefPtr<SoundDef>* found = soundDefs.FindValue(name);
    if (!found || !audio)
        return false;
    bool all = true;
    // LoadSample is called before all is tested, so one missing sample does not keep the rest from
    // loading. A sound without samples counts as precached.
    for (SoundSampleEntry& entry : (*found)->samples)
        all = LoadSample(&entry) != nullptr && all;
    return all;
}
