// Parsing of ".pdef" files, curve evaluation and the particle cache's lookups.
#include "engine/resources/ParticleCache.h"
#include "engine/resources/DefinitionParser.h"

#include "Core/Diag/Log.h"
#include "Core/IO/Stream.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "Image/Srgb.h"

#include <algorithm>

// The first key whose time is not less than t (count when none).
template<class Key>
static int32_t LowerKey(const Array<Key>& keys, float t)
{
    // Binary search over [low, high): keys before low have times below t, keys from high on do
    // not. With times 0, 1, 1, 3 and t = 1 the middles are 2, 1 and 0, and the result is 1, the
    // first of the equal pair. It needs keys sorted by time, which ParseCurve ensures when it
    // succeeds.
    int32_t low = 0;
    int32_t high = keys.Count();
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (keys[middle].time < t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The curve's value at t; both curve types share it. Keys of equal time never
// divide by zero: t strictly before key k's time means the previous key's time
// is strictly less than t.
template<class Key, class Value>
static Value EvaluateKeys(const Array<Key>& keys, float t, const Value& defaultValue)
{
    int32_t count = keys.Count();
    if (count == 0)
        return defaultValue;
    int32_t k = LowerKey(keys, t);
    // Taken when t is at or before the first time. A NaN t lands here too, since no time compares
    // less than it, so keys[k - 1] below is never reached with k = 0.
    if (k == 0)
        return keys[0].value;
    if (k == count)
        return keys[count - 1].value;
    const Key& b = keys[k];
    // LowerKey gives b.time >= t, so this is an exact hit. Of several keys at the same time the
    // first one's value is returned, while a t just past them interpolates from the last one,
    // which lets a curve jump at that time.
    if (!(t < b.time))
        return b.value;
    const Key& a = keys[k - 1];
    // Here a.time < t < b.time, so f lies between 0 and 1. Keys (1, 10) and (3, 20) at t = 1.5
    // give f = 0.25 and the value 12.5.
    float f = (t - a.time) / (b.time - a.time);
    return a.value + (b.value - a.value) * f;
}

float FloatCurve::Evaluate(float t, float defaultValue) const
{
    return EvaluateKeys(keys, t, defaultValue);
}

Geom::Vec3 Vec3Curve::Evaluate(float t, const Geom::Vec3& defaultValue) const
{
    return EvaluateKeys(keys, t, defaultValue);
}

// One file's effects. The first error logs its message and ends the parse;
// effects completed or begun before it stay in the cache.
class ParticleDefParser : DefinitionParser {
public:
    ParticleDefParser(ParticleCache& cache, Stream* stream, const String& path)
        : DefinitionParser(stream, path), cache(cache)
    {
    }

    bool ParseFile();

private:
    // The format must take the token's text, its line and the path in that order (%s, %d, %s). The
    // result is false in every case, so callers can return it directly.
    bool FailWithText(const char* format)
    {
        Log::PrintLevel(Log::LevelError, format, token.text, token.line, path.CStr());
        return false;
    }
    // Where a name is expected, quoted strings and character literals count.
    static bool IsName(const Token& t)
    {
        return IsWord(t) || t.kind == kTokenString || t.kind == kTokenSingleString || t.kind == kTokenCharacter;
    }
    bool Is(const char* word) const { return token.TextEquals(word); }
    // A name of any of those kinds, left in token.
    bool ReadName(const char* message);

    // Called with the keyword "effect" already in token. On success the block's closing brace has
    // been consumed, so ParseFile's next GetToken starts on whatever follows it.
    bool ParseEffect();
    bool ParseEmitter(EmitterDef& emitter);
    bool ParseEmitterKeyword(EmitterDef& emitter);
    bool ParseEnumeration(const char* const* names, int32_t count, const char* message, int32_t& value);
    bool ParseEnvelope(EmitterDef& emitter);
    // kValues is the number of floats in the key's value: 1 for FloatCurveKey, 3 for Vec3CurveKey.
    // The two arguments must agree, because the values are written through a float pointer.
    template<class Key, int32_t kValues>
    bool ParseCurve(Array<Key>& keys);

    ParticleCache& cache;
};

bool ParticleDefParser::ReadName(const char* message)
{
    tokens.GetToken(token);
    return IsName(token) || Fail(message);
}

bool ParticleDefParser::ParseFile()
{
    // End of input counts as success only here, between effects, so an empty file parses
    // successfully.
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenEnd)
            return true;
        if (!IsWord(token))
            return Fail("Expected identifier");
        if (!Is("effect"))
            return FailWithText("Unexpected keyword `%s' at line %d in file %s");
        if (!ParseEffect())
            return false;
    }
}

bool ParticleDefParser::ParseEffect()
{
    if (!ReadName("Expected particle effect name"))
        return false;
    String name = String::StringFromChars(token.text, token.textLength);
    ParticleEffectDef* def = new ParticleEffectDef();
    // Taken while token still holds the name; the reads that follow replace it.
    def->sourceColumn = token.column;
    def->sourceLine = token.line;
    def->sourceFile = path;
    // Registered before the body, so an error inside keeps what was read.
    Register(cache.effects, name, def, "particle effect");
    if (!ExpectOpen())
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        if (Is("emitter")) {
            def->emitters.Add(EmitterDef());
            // The emitter is filled in place inside the array. The reference stays valid because
            // nothing adds to def->emitters until ParseEmitter returns.
            if (!ParseEmitter(def->emitters.Last()))
                return false;
        } else if (Is("emitter_dup")) {
            if (def->emitters.Count() == 0) {
                Log::PrintLevel(Log::LevelError, "no emitters to duplicate");
                // Unlike the other errors in this block, this one only logs: the keyword is
                // skipped and the parse goes on.
                continue;
            }
            // Copied to a local first, since Add may move the array's storage while its argument
            // still refers to an element in it. The duplicate takes no block of its own, so it
            // equals the emitter before it, envelopes included.
            EmitterDef copy = def->emitters.Last();
            def->emitters.Add(copy);
        } else if (Is("warmup")) {
            if (!ReadNumber(def->warmup))
                return false;
        } else if (Is("simulate")) {
            def->simulate = true;
        } else if (Is("simulate_invisible")) {
            def->simulate = true;
            def->simulateInvisible = true;
        } else if (Is("precipitation")) {
            // Stricter than ReadName: only a kTokenString is accepted here, not a bare word or the
            // other quoted kinds.
            tokens.GetToken(token);
            if (token.kind != kTokenString)
                return Fail("Expected string");
            String sound = String::StringFromChars(token.text, token.textLength);
            int32_t at = cache.precipitationSounds.Insert(sound);
            def->precipitation = true;
            // Takes the set's own String rather than the one just built, so effects naming the
            // same sound share one text.
            def->precipitationSound = cache.precipitationSounds.KeyAt(at);
        } else {
            return FailWithText("Unexpected keyword `%s' at line %d in file %s");
        }
    }
}

bool ParticleDefParser::ParseEmitter(EmitterDef& emitter)
{
    if (!ExpectOpen())
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            return true;
        if (!IsWord(token))
            return Fail("Expected identifier");
        if (!ParseEmitterKeyword(emitter))
            return false;
    }
}

// Keywords followed by numbers, by the field they set.
struct RangeKeyword {
    const char* word;
    FloatRange EmitterDef::*field;
};
// Tables of pointers to members: a new keyword of one of these forms needs only a row here. Two
// words may set the same field, as "damping" and "damp" do below.
static const RangeKeyword kRangeKeywords[] = {
    { "emitter_lifetime", &EmitterDef::emitterLifetime },
    { "subuv", &EmitterDef::subUv },
    { "lifetime", &EmitterDef::lifetime },
    { "rate", &EmitterDef::rate },
    { "spawn_velocity_scale", &EmitterDef::spawnVelocityScale },
    { "direction_angle", &EmitterDef::directionAngle },
    { "velocity", &EmitterDef::speed },
    { "angle", &EmitterDef::startAngle },
    { "rotation", &EmitterDef::spin },
};

struct FloatKeyword {
    const char* word;
    float EmitterDef::*field;
};
static const FloatKeyword kFloatKeywords[] = {
    { "animation", &EmitterDef::animation },
    { "restitution", &EmitterDef::restitution },
    { "bounce", &EmitterDef::restitution },
    { "stretch", &EmitterDef::stretch },
    { "segment", &EmitterDef::segment },
    { "spread", &EmitterDef::spread },
    { "damping", &EmitterDef::damping },
    { "damp", &EmitterDef::damping },
};

struct VectorKeyword {
    const char* word;
    Geom::Vec3 EmitterDef::*field;
};
static const VectorKeyword kVectorKeywords[] = {
    { "radius", &EmitterDef::radius },
    { "origin", &EmitterDef::origin },
    { "direction", &EmitterDef::direction },
    { "gravity", &EmitterDef::gravity },
};

// In each of these four tables a name's position is the number of its enumerator, because
// ParseEmitterKeyword casts the index straight to the enum. "trail" at index 3 becomes
// EmitterMode::Trail. Reordering a table or its enum alone would change what files mean, and a new
// name also needs the count passed to ParseEnumeration raised.
static const char* const kShapeNames[] = { "sphere", "box" };
static const char* const kModeNames[] = { "particle", "spark", "lightning", "trail" };
static const char* const kBlendNames[] = { "add", "mod", "alpha", "permult_alpha" };
static const char* const kCollisionNames[] = { "none", "bounce", "spawn" };

bool ParticleDefParser::ParseEmitterKeyword(EmitterDef& emitter)
{
    for (const RangeKeyword& k : kRangeKeywords)
        if (Is(k.word)) {
            FloatRange& range = emitter.*k.field;
            // Both numbers are required, even for a fixed value, and are stored as given without
            // checking that min is below max. If the second is missing, min has already been
            // changed.
            return ReadNumber(range.min) && ReadNumber(range.max);
        }
    for (const FloatKeyword& k : kFloatKeywords)
        if (Is(k.word))
            return ReadNumber(emitter.*k.field);
    for (const VectorKeyword& k : kVectorKeywords)
        if (Is(k.word)) {
            Geom::Vec3& v = emitter.*k.field;
            return ReadNumber(v.x) && ReadNumber(v.y) && ReadNumber(v.z);
        }
    if (Is("sort")) {
        emitter.sort = true;
        return true;
    }
    if (Is("local")) {
        emitter.local = true;
        return true;
    }
    if (Is("material") || Is("spawn") || Is("spawn_effect")) {
        // The field must be chosen before ReadName, which overwrites the keyword in token with the
        // name that follows it.
        String& field = Is("material") ? emitter.material : emitter.spawnEffect;
        if (!ReadName("Expected identifier"))
            return false;
        field = String::StringFromChars(token.text, token.textLength);
        return true;
    }
    if (Is("type")) {
        int32_t value;
        if (!ParseEnumeration(kShapeNames, 2, "Unknown emitter type `%s' at line %d in file %s", value))
            return false;
        emitter.shape = EmitterShape(value);
        return true;
    }
    if (Is("collision") || Is("collide")) {
        int32_t value;
        if (!ParseEnumeration(kCollisionNames, 3, "Unknown emitter collision type `%s' at line %d in file %s", value))
            return false;
        emitter.collision = EmitterCollision(value);
        return true;
    }
    if (Is("mode")) {
        int32_t value;
        if (!ParseEnumeration(kModeNames, 4, "Unknown emitter mode `%s' at line %d in file %s", value))
            return false;
        emitter.mode = EmitterMode(value);
        return true;
    }
    if (Is("blend")) {
        int32_t value;
        if (!ParseEnumeration(kBlendNames, 4, "Unknown emitter blend mode `%s' at line %d in file %s", value))
            return false;
        emitter.blend = EmitterBlend(value);
        return true;
    }
    if (Is("axis")) {
        // An unsigned integer; any value names an axis.
        tokens.GetToken(token);
        if (token.kind != kTokenInteger)
            return Fail("Expected number");
        // The remainder folds the number into 0..2, so 5 gives 2 (z). The default of -1, no axis,
        // therefore remains only when the keyword is absent.
        emitter.axis = int32_t(token.value % 3);
        return true;
    }
    if (Is("envelope"))
        return ParseEnvelope(emitter);
    return FailWithText("Unknown emitter keyword `%s' at line %d in file %s");
}

bool ParticleDefParser::ParseEnumeration(const char* const* names, int32_t count, const char* message,
                                         int32_t& value)
{
    if (!ReadName("Expected identifier"))
        return false;
    for (int32_t i = 0; i < count; i++)
        if (Is(names[i])) {
            value = i;
            return true;
        }
    // token still holds the name that matched nothing, so the message quotes that name and not the
    // keyword before it.
    return FailWithText(message);
}

bool ParticleDefParser::ParseEnvelope(EmitterDef& emitter)
{
    if (!ReadName("Expected identifier"))
        return false;
    if (Is("color"))
        return ParseCurve<Vec3CurveKey, 3>(emitter.colorEnvelope.keys);
    if (Is("color_srgb")) {
        if (!ParseCurve<Vec3CurveKey, 3>(emitter.colorEnvelope.keys))
            return false;
        // Converted once after the whole curve is read. ParseCurve starts from an empty array, so
        // keys left by an earlier "color" or "color_srgb" block are not converted again. Evaluate
        // then interpolates between linear colours.
        for (Vec3CurveKey& key : emitter.colorEnvelope.keys)
            key.value = Image::SrgbToLinearRgb(key.value);  // clamps each channel to 0..1 first
        return true;
    }
    if (Is("alpha"))
        return ParseCurve<FloatCurveKey, 1>(emitter.alphaEnvelope.keys);
    if (Is("size"))
        return ParseCurve<FloatCurveKey, 1>(emitter.sizeEnvelope.keys);
    // Sets the curve over time, spinEnvelope; the emitter keyword of the same name sets the range
    // spin.
    if (Is("rotation"))
        return ParseCurve<FloatCurveKey, 1>(emitter.spinEnvelope.keys);
    if (Is("burst"))
        return ParseCurve<FloatCurveKey, 1>(emitter.burstEnvelope.keys);
    if (Is("velocity"))
        return ParseCurve<Vec3CurveKey, 3>(emitter.velocityEnvelope.keys);
    return FailWithText("Unknown envelope type `%s' at line %d in file %s");
}

template<class Key, int32_t kValues>
bool ParticleDefParser::ParseCurve(Array<Key>& keys)
{
    // A repeated envelope replaces the earlier one instead of adding to it. An empty block leaves
    // no keys, so Evaluate returns its caller's default.
    keys.Clear();
    if (!ExpectOpen())
        return false;
    for (;;) {
        tokens.GetToken(token);
        if (token.kind == kTokenCloseBrace)
            break;
        if (!IsWord(token))
            return Fail("Expected identifier");
        if (!Is("time"))
            return Fail("Expected `time'");
        Key key;
        if (!ReadNumber(key.time))
            return false;
        tokens.GetToken(token);
        if (!IsWord(token))
            return Fail("Expected identifier");
        if (!Is("value"))
            return Fail("Expected `value'");
        if (!ReadNumbers(reinterpret_cast<float*>(&key.value), kValues))
            return false;
        // Reached only once both the time and all values were read, so a partly filled key is
        // never stored.
        keys.Add(key);
    }
    // Keys of equal time keep their file order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
    return true;
}

ParticleCache::ParticleCache() = default;

ParticleCache::~ParticleCache() = default;

bool ParticleCache::LoadFile(const String& path, Stream* stream)
{
    if (loadedFiles.Contains(path))
        return true;
    // Recorded before the outcome is known, so a path is tried once and then skipped until Clear,
    // even if it had errors.
    loadedFiles.Insert(path);
    // Declared outside the branch because stream is a plain pointer: this reference keeps the
    // opened file alive until the parse ends.
    RefPtr<VfsFile> file;
    if (!stream) {
        file = new VfsFile();
        if (!file->Open(path, kFileRead, kShareAll))
            return false;
        stream = file.Get();
    }
    ParticleDefParser parser(*this, stream, path);
    return parser.ParseFile();
}

bool ParticleCache::LoadAll(const String& folder)
{
    String pattern = folder;
    pattern.AppendPathCStr("*.pdef");
    Array<String> files = GetVfs()->ListFiles(pattern, false);
    // Sorting fixes the parse order, and with it the order of GetEffectNames, whatever order the
    // listing returns.
    SortStrings(files);
    bool ok = true;
    for (const String& file : files)
        ok = LoadFile(file) && ok;
    // Counts all effects in the cache, including any loaded before this call.
    Log::PrintLevel(Log::LevelInfo, "%d particle effects found", effects.Count());
    return ok;
}

RefPtr<ParticleEffectDef> ParticleCache::FindEffect(StringView name) const
{
    int32_t index = effects.FindView(name);
    return index >= 0 ? effects.ValueAt(index) : RefPtr<ParticleEffectDef>();
}

Array<String> ParticleCache::GetEffectNames() const
{
    Array<String> names;
    for (int32_t i = 0; i < effects.Count(); i++)
        names.Add(effects.KeyAt(i));
    return names;
}

void ParticleCache::Clear()
{
    // Has to go together with the effects: with the paths kept, the next LoadAll would skip these
    // files as already parsed and leave the cache empty.
    loadedFiles.Clear();
    effects.Clear();
    precipitationSounds.Clear();
}
