// The ".mat" grammar: include statements, material blocks and texture
// blocks, read with the data-mode tokenizer. Keywords match by exact length
// and bytes. A failing statement fails the rest of its file; materials
// completed before it stay in the cache.
#include "engine/resources/MaterialCache.h"

#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/Lex/TokenStream.h"
#include "engine/resources/MaterialFileOpen.h"

#include <cmath>
#include <cstring>

namespace Engine {

namespace {

// The reading state for one file. `token` is the single current token: the Read and Expect helpers
// overwrite it, and Error takes its line number from it. ParseStream makes a fresh parser for each
// file, so an include leaves the including file's position and token untouched, while both write
// to the same cache.
struct MatParser {
    MaterialCache& cache;
    TokenStream tokens{4};
    String file;
    Token token;

    explicit MatParser(MaterialCache& owner) : cache(owner) {}
};

template<size_t N>
bool Is(const Token& token, const char (&keyword)[N])
{
    // The length is compared first, so a keyword never matches a longer word that starts with it,
    // and memcmp stays inside both strings. N counts the terminating zero, hence N - 1: "unit" has
    // N = 5 and compares 4 bytes.
    return token.textLength == int32_t(N - 1) && memcmp(token.text, keyword, N - 1) == 0;
}

bool IsPunctuation(const Token& token, char c)
{
    // A quoted "{" is a name and must not open a block, so both string kinds are ruled out before
    // the character is compared.
    return token.kind != kTokenString && token.kind != kTokenSingleString && token.textLength == 1 &&
           token.text[0] == c;
}

bool IsQuoted(const Token& token) { return token.kind == kTokenString || token.kind == kTokenSingleString; }

bool IsWordToken(const Token& token) { return token.kind == kTokenIdentifier || token.kind > kTokenLastOperator; }

bool IsNameToken(const Token& token) { return IsWordToken(token) || IsQuoted(token); }

bool IsNumberStart(const Token& token)
{
    // Signs count as a start because ReadNumber takes the sign as a token of its own. A sign with
    // no number after it therefore passes this test and then fails in ReadNumber.
    return token.kind == kTokenInteger || token.kind == kTokenFloat || token.kind == kTokenCharacter ||
           token.kind == kTokenPlus || token.kind == kTokenMinus;
}

// Numbers from files may be anything a float holds; they are clamped while
// still floating point, so the conversion is always defined.
int32_t ClampToInt(double value, double low, double high)
{
    // Written as a negated >= so that NaN, for which every comparison is false, also lands on
    // `low`. Both limits must fit an int32_t, or the casts would not be defined.
    if (!(value >= low))
        return int32_t(low);
    if (value > high)
        return int32_t(high);
    return int32_t(value);
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. NaN comes out as the smallest
// int32_t, which range checks such as the one in ParseVariable then reject.
int32_t TruncateToInt(double value) { return ClampToInt(std::trunc(value), -2147483648.0, 2147483647.0); }

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The negative branch
// mirrors the value first, because floor alone would take -2.5 + 0.5 to -2.
double RoundHalfAway(double value) { return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5); }

// Always returns false, so a caller can log and fail in one return statement. The line reported is
// that of p.token, so the offending token has to be read into it, not just peeked at, before the
// call.
bool Error(const MatParser& p, const char* message)
{
    Log::PrintLevel(5, "%s at line %d in file %s", message, p.token.line, p.file.CStr());
    return false;
}

bool ExpectIdentifier(MatParser& p)
{
    if (!IsWordToken(p.token))
        return Error(p, "Expected identifier");
    // Words the tokenizer classes as keywords are turned into identifiers here, since a material
    // word may also be a keyword of the tokenizer. Checks on the kind that follow then see a plain
    // identifier.
    p.token.KeywordToIdentifier();
    return true;
}

bool ExpectOpenBrace(MatParser& p)
{
    p.tokens.GetToken(p.token);
    if (!IsPunctuation(p.token, '{'))
        return Error(p, "Expected {");
    return true;
}

// Reads a number: an optional sign and an integer, float or character.
bool ReadNumber(MatParser& p, float& out)
{
    p.tokens.GetToken(p.token);
    double sign = 1;
    // One sign at most: after it the next token must be the number itself, so "- -5" is an error.
    // `out` is written only on success.
    if (p.token.kind == kTokenPlus || p.token.kind == kTokenMinus) {
        sign = p.token.kind == kTokenMinus ? -1 : 1;
        p.tokens.GetToken(p.token);
    }
    double value;
    if (p.token.kind == kTokenInteger)
        value = double(p.token.value);
    else if (p.token.kind == kTokenFloat)
        value = p.token.FloatValue();
    else if (p.token.kind == kTokenCharacter)
        value = double(p.token.value);
    else
        return Error(p, "Expected number");
    out = float(sign * value);
    return true;
}

// Stops at the first number that fails, with the elements before it already written. Callers that
// must keep the old value on failure read into a local array first, as ParseColorTimesScale does.
bool ReadNumbers(MatParser& p, float* out, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!ReadNumber(p, out[i]))
            return false;
    return true;
}

// Takes a bare unsigned integer only; a sign or a float fails. Nothing is logged here, so a caller
// that wants a message has to add its own, as "fixcoverage" does.
bool ReadInteger(MatParser& p, uint64_t& out)
{
    p.tokens.GetToken(p.token);
    if (p.token.kind != kTokenInteger)
        return false;
    out = p.token.value;
    return true;
}

bool PeekNumberStart(MatParser& p)
{
    Token next;
    p.tokens.PeekToken(next);
    return IsNumberStart(next);
}

// Consumes the character when it matches and leaves the stream as it was when it does not, which
// suits optional parts such as ": base" or "= sampler". The lookahead goes into a local token, so
// p.token keeps the previous token either way.
bool PeekPunctuation(MatParser& p, char c)
{
    Token next;
    p.tokens.PeekToken(next);
    if (!IsPunctuation(next, c))
        return false;
    p.tokens.SkipToken();
    return true;
}

// Hands back the key already in the cache's set when an equal string is there, and otherwise adds
// the text. The set is emptied around each LoadFile and each include, so reuse reaches no further
// than that; strings already returned are held by value. Empty strings are never entered.
String InternString(MatParser& p, String text)
{
    if (text.IsEmpty())
        return text;
    int32_t index = p.cache.internedStrings.Find(text);
    if (index >= 0)
        return p.cache.internedStrings.KeyAt(index);
    p.cache.internedStrings.Insert(text);
    return text;
}

// The first single '?' becomes the substitute (or goes); "??" pairs are kept
// for linking, which puts the linked material's name there.
String SubstituteName(const char* text, int32_t length, const String* substitute)
{
    for (int32_t i = 0; i < length; i++) {
        if (text[i] != '?')
            continue;
        if (i + 1 < length && text[i + 1] == '?') {
            i++;
            continue;
        }
        String result = String::StringFromChars(text, i);
        if (substitute)
            result.Append(*substitute);
        result.Append(String::StringFromChars(text + i + 1, length - i - 1));
        return result;
    }
    return String::StringFromChars(text, length);
}

// Reads a name (identifier, keyword or quoted string) without a message.
bool ReadNameToken(MatParser& p)
{
    p.tokens.GetToken(p.token);
    return IsNameToken(p.token);
}

// A string value: a name, '?'-substituted unless raw, then interned.
bool ReadString(MatParser& p, String& out, const String* substitute, bool raw = false)
{
    // `out` keeps its old value when the token is not a name, since it is assigned only after the
    // check.
    if (!ReadNameToken(p))
        return Error(p, "Expected string");
    out = raw ? String::StringFromChars(p.token.text, p.token.textLength)
              : InternString(p, SubstituteName(p.token.text, p.token.textLength, substitute));
    return true;
}

// ---------------------------------------------------------------------------
// Material statements

struct BlendName {
    // A word of the file format and the number stored for it. Several words may share a number,
    // which is how aliases such as "lequal" and "less_equal" work. The same struct serves the
    // blend and the compare table.
    const char* name;
    uint8_t mode;
};

const BlendName kBlendNames[] = {{"none", 0},          {"alpha", 1},       {"add", 2},
                                 {"mod", 3},           {"mod2x", 4},       {"premult_alpha", 7},
                                 {"font_subpix", 9},   {"subpix_font", 9}};

// "alyways" is the only name of function 7: files rely on that spelling.
const BlendName kCompareNames[] = {{"never", 0},   {"less", 1},          {"equal", 2},        {"lequal", 3},
                                   {"less_equal", 3}, {"greater", 4},     {"notequal", 5},     {"not_equal", 5},
                                   {"gequal", 6},  {"greater_equal", 6}, {"alyways", 7}};

// Returns -1 for a word that is not in the table. Modes are uint8_t, so a real entry can never be
// mistaken for that.
template<size_t N>
int32_t FindNamed(const BlendName (&table)[N], const Token& token)
{
    for (const BlendName& entry : table)
        if (size_t(token.textLength) == strlen(entry.name) && memcmp(token.text, entry.name, token.textLength) == 0)
            return entry.mode;
    return -1;
}

// A word that stands alone as a statement and the flag it sets. ParseRenderState only ORs these
// in, so no word in the table can clear a flag set earlier.
struct RenderFlagWord {
    const char* word;
    uint32_t flag;
};

const RenderFlagWord kRenderFlagWords[] = {
    {"nocull", kMaterialNoCull},
    {"noprepass", kMaterialNoPrepass},
    {"noshadowmap", kMaterialNoShadowmap},
    {"nocolorwrite", kMaterialNoColorWrite},
    {"nodepthwrite", kMaterialNoDepthWrite},
    {"forcedepthwrite", kMaterialForceDepthWrite},
    {"cliptransparent", kMaterialClipTransparent},
    {"polygonoffset", kMaterialPolygonOffset},
    {"opaque", kMaterialOpaque},
    {"tracealpha", kMaterialTraceAlpha},
    {"hide_in_editor", kMaterialHideInEditor},
    {"decal_before_light", kMaterialDecalBeforeLight},
    {"vertex_lit", kMaterialVertexLit},
    {"reflect_monochromatic", kMaterialReflectMonochromatic},
};

// A reserved texture name, the Material field that receives the number of the unit bound to it,
// and the render flags that binding implies. A flag of 0 leaves renderFlags as it is.
struct SpecialUnit {
    const char* name;
    int32_t Material::*unit;
    uint32_t flag;
};

const SpecialUnit kSpecialUnits[] = {
    {"*copy", &Material::copyUnit, 0},
    {"*depth", &Material::depthUnit, 0},
    {"*deferred_diffuse", &Material::deferredDiffuseUnit, 0},
    {"*deferred_normal", &Material::deferredNormalUnit, 0},
    {"*deferred_specular", &Material::deferredSpecularUnit, 0},
    {"*shadowmap", &Material::shadowmapUnit, 0},
    {"*reflection_probe", &Material::reflectionProbeUnit, 0},
    {"*mirror", &Material::mirrorUnit, kMaterialMirror},
    {"*refract", &Material::refractUnit, kMaterialRefract},
    {"*refract_depth", &Material::refractDepthUnit, kMaterialRefract},
    {"*refract_normal", &Material::refractNormalUnit, kMaterialRefract},
};

// Records which unit a '*' name was bound to. Names are compared whole, so "*refract" does not
// catch "*refract_depth" and the table's order is free. A '*' name that is not recognised keeps
// its entry in unitTextureNames and sets nothing else; MaterialCache::Tick looks up no texture for
// any name that starts with '*'.
void BindSpecialUnit(Material& material, int32_t unit, const String& texture)
{
    const char* text = texture.CStr();
    if (texture.Length() > 9 && memcmp(text, "*lightmap", 9) == 0) {
        int32_t index = 0;
        for (const char* c = text + 9; *c; c++) {
            if (*c < '0' || *c > '9')
                return;
            // Once the index is past 1 it sticks at 2, so a long run of digits cannot overflow.
            // "*lightmap1" gives 1 and is bound; "*lightmap12" goes 1, then 12, and is ignored
            // below, as is any index above 1.
            index = index > 1 ? 2 : index * 10 + (*c - '0');
        }
        if (index <= 1) {
            material.lightmapUnits[index] = unit;
            material.specialUnitMask |= 1u << unit;
        }
        return;
    }
    for (const SpecialUnit& special : kSpecialUnits) {
        if (texture == special.name) {
            material.*special.unit = unit;
            material.specialUnitMask |= 1u << unit;
            material.renderFlags |= special.flag;
            return;
        }
    }
}

// Reads `unit <number> [= sampler] "texture"`. The number has to be 0 to 15, which keeps the array
// indices and the mask shifts below in range. The texture must be quoted, and a single '?' in it
// stands for the material's name.
bool ParseUnit(MatParser& p, Material& material)
{
    uint64_t number;
    if (!ReadInteger(p, number))
        return false;
    if (number > 15) {
        Log::Printf("unit id out of range");
        return false;
    }
    // unitCount is one past the highest unit named, not the number of unit statements: units 0 and
    // 5 alone raise it to at least 6, and the ones between keep whatever texture name they had.
    int32_t unit = int32_t(number);
    if (material.unitCount < unit + 1)
        material.unitCount = unit + 1;
    if (PeekPunctuation(p, '=') && !ReadString(p, material.samplerNames[unit], nullptr))
        return false;
    p.tokens.GetToken(p.token);
    if (!IsQuoted(p.token))
        return false;
    String texture = InternString(p, SubstituteName(p.token.text, p.token.textLength, &material.name));
    material.unitTextureNames[unit] = texture;
    if (texture.Length() > 0 && texture.At(0) == '*')
        BindSpecialUnit(material, unit, texture);
    return true;
}

// Names are unique in these lists: an entry of the same name is overwritten where it stands, so
// the later statement wins and the order of the others does not change.
template<class Entry>
void PutByName(Array<Entry>& entries, const Entry& entry)
{
    for (Entry& existing : entries) {
        if (existing.name == entry.name) {
            existing = entry;
            return;
        }
    }
    entries.Add(entry);
}

// Reads `variable [size] name`, the bracketed size being optional and placed before the name. The
// parameter gets no value of its own here: it is tied by index to the cache's global of that name,
// which is added if it does not exist yet.
bool ParseVariable(MatParser& p, Material& material, int32_t components)
{
    MaterialParam param;
    if (PeekPunctuation(p, '[')) {
        float size;
        if (!ReadNumber(p, size))
            return false;
        // The size is read as a float and cut to an integer, so 2.9 counts as 2 and 0.5 as 0,
        // which is out of range. The check comes before the name is read, so a bad size adds no
        // global.
        param.arrayCount = TruncateToInt(size);
        if (param.arrayCount < 1 || param.arrayCount > 256) {
            Log::PrintLevel(5, "Array size out of range (got %d) at line %d in file %s", param.arrayCount,
                            p.token.line, p.file.CStr());
            return false;
        }
        p.tokens.GetToken(p.token);
        if (!IsPunctuation(p.token, ']'))
            return Error(p, "Expected `]'");
    }
    if (!ReadString(p, param.name, nullptr))
        return false;
    int32_t global = p.cache.globals.FindOrAdd(param.name);
    p.cache.globals.ValueAt(global).name = param.name;
    param.components = components;
    param.globalIndex = global;
    PutByName(material.params, param);
    return true;
}

// Adds one array element, always as four floats, so element n starts at 4 * n of those added here.
// The constant `{ {1 2} 3 }` appends 1 2 0 0 and then 3 0 0 0, and raises arrayCount by 2. A fifth
// number inside the braces ends the loop and fails as a missing '}'.
bool ParseConstantElement(MatParser& p, MaterialParam& param)
{
    float element[4] = {0, 0, 0, 0};
    if (PeekPunctuation(p, '{')) {
        for (int32_t i = 0; i < 4 && PeekNumberStart(p); i++)
            if (!ReadNumber(p, element[i]))
                return false;
        p.tokens.GetToken(p.token);
        if (!IsPunctuation(p.token, '}'))
            return Error(p, "Expected `}'");
    } else if (PeekNumberStart(p)) {
        if (!ReadNumber(p, element[0]))
            return false;
    } else {
        // Reading the token puts it in p.token, so the message names its line. Failing here also
        // ends the loop in ParseConstant when the file stops before the closing brace.
        p.tokens.GetToken(p.token);
        return Error(p, "Expected `{'");
    }
    for (float value : element)
        param.values.Add(value);
    param.arrayCount++;
    return true;
}

bool ParseConstant(MatParser& p, Material& material)
{
    MaterialParam param;
    if (!ReadString(p, param.name, nullptr))
        return false;
    if (PeekPunctuation(p, '{')) {
        while (!PeekPunctuation(p, '}'))
            if (!ParseConstantElement(p, param))
                return false;
    } else {
        // The plain form takes loose numbers after the name, counting each in `components`, until
        // four are held or something else follows. A number too many is left in the stream, where
        // the material block expects an identifier and fails.
        while (param.components < 4 && PeekNumberStart(p))
            if (!ReadNumber(p, param.value[param.components++]))
                return false;
    }
    PutByName(material.params, param);
    return true;
}

// The flag is what gets the timer run: MaterialCache::Tick gathers the materials that carry
// kMaterialTimed when it rebuilds its lists, and calls AdvanceTimers on those alone.
bool ParseTimer(MatParser& p, Material& material)
{
    MaterialTimer timer;
    if (!ReadString(p, timer.name, nullptr) || !ReadNumber(p, timer.speed) || !ReadNumber(p, timer.period))
        return false;
    PutByName(material.timers, timer);
    material.renderFlags |= kMaterialTimed;
    return true;
}

// Reads three components and a scale: "1 0.5 0 2" stores 2, 1, 0. The numbers go through a local
// array, so a failed read leaves the colour as it was.
bool ParseColorTimesScale(MatParser& p, float* color)
{
    float values[4];
    if (!ReadNumbers(p, values, 4))
        return false;
    for (int32_t i = 0; i < 3; i++)
        color[i] = values[i] * values[3];
    return true;
}

// The standard sRGB decoding curve, straight near black and a power above it; 0.5 gives about
// 0.214. Input is clamped to 0..1 first, so an sRGB colour cannot carry values brighter than 1,
// while a colour read without the conversion can.
float SrgbToLinear(float value)
{
    float c = value < 0 ? 0 : value > 1 ? 1 : value;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

bool ParseColor(MatParser& p, float* color, bool srgb)
{
    if (!ReadNumbers(p, color, 3))
        return false;
    if (srgb)
        for (int32_t i = 0; i < 3; i++)
            color[i] = SrgbToLinear(color[i]);
    return true;
}

// Reads one plant into a local and appends it only at the closing brace, so a block that fails
// adds nothing. Unlike a material block, an unknown word here is an error.
bool ParsePlant(MatParser& p, Material& material)
{
    if (!ExpectOpenBrace(p))
        return false;
    FoliagePlant plant;
    for (;;) {
        p.tokens.GetToken(p.token);
        if (IsPunctuation(p.token, '}'))
            break;
        if (!ExpectIdentifier(p))
            return false;
        bool ok = true;
        if (Is(p.token, "model")) {
            p.tokens.GetToken(p.token);
            if (!IsQuoted(p.token))
                return Error(p, "Expected string");
            // The model name is interned as written; a '?' in it is not substituted.
            plant.model = InternString(p, String::StringFromChars(p.token.text, p.token.textLength));
        } else if (Is(p.token, "chance")) {
            ok = ReadNumbers(p, plant.chance, 2);
            // The file gives percentages and the plant stores fractions: "chance 25 50" becomes
            // 0.25 and 0.5.
            plant.chance[0] /= 100;
            plant.chance[1] /= 100;
        } else if (Is(p.token, "angles")) {
            ok = ReadNumbers(p, plant.angles, 3);
        } else if (Is(p.token, "scale")) {
            ok = ReadNumbers(p, plant.scale, 2);
        } else if (Is(p.token, "normal")) {
            ok = ReadNumber(p, plant.normal);
        } else if (Is(p.token, "color0") || Is(p.token, "color0_srgb")) {
            // Whether the word ends in _srgb is worked out as an argument, before ParseColor reads
            // the numbers over p.token.
            ok = ParseColor(p, plant.color0, Is(p.token, "color0_srgb"));
        } else if (Is(p.token, "color1") || Is(p.token, "color1_srgb")) {
            ok = ParseColor(p, plant.color1, Is(p.token, "color1_srgb"));
        } else if (Is(p.token, "slope")) {
            float degrees[2];
            ok = ReadNumbers(p, degrees, 2);
            const double kRadians = 3.14159265358979323846 / 180;
            // Angles in degrees are stored as cosines, lower one first. The cosine falls as the
            // angle grows from 0 to 180, so the order turns round: "slope 0 60" gives cosines 1
            // and 0.5, stored as 0.5 and 1. Sorting also lets the file name the two angles in
            // either order.
            float a = float(std::cos(degrees[0] * kRadians));
            float b = float(std::cos(degrees[1] * kRadians));
            plant.slope[0] = a < b ? a : b;
            plant.slope[1] = a < b ? b : a;
        } else {
            return Error(p, "Unexpected identifier");
        }
        if (!ok)
            return false;
    }
    material.plants.Add(plant);
    return true;
}

// Plants are appended to the material's list, so a second foliage statement adds to the first,
// whereas a repeated "distance" replaces the earlier value.
bool ParseFoliage(MatParser& p, Material& material)
{
    material.renderFlags |= kMaterialFoliage;
    if (!ExpectOpenBrace(p))
        return false;
    for (;;) {
        p.tokens.GetToken(p.token);
        if (IsPunctuation(p.token, '}'))
            return true;
        if (!ExpectIdentifier(p))
            return false;
        if (Is(p.token, "distance")) {
            if (!ReadNumber(p, material.foliageDistance))
                return false;
        } else if (Is(p.token, "plant")) {
            if (!ParsePlant(p, material))
                return false;
        } else {
            return Error(p, "Unexpected identifier");
        }
    }
}

void NormalizeReflect(Material& material)
{
    int32_t largest = 0;
    for (int32_t i = 1; i < 3; i++)
        if (std::fabs(material.reflect[i]) > std::fabs(material.reflect[largest]))
            largest = i;
    // The divisor is copied out before the loop, since the loop changes the component it came
    // from. Magnitudes decide and signs stay: (2, -4, 1) becomes (0.5, -1, 0.25). An all-zero
    // colour is left alone rather than divided by zero.
    float scale = std::fabs(material.reflect[largest]);
    if (scale != 0)
        for (float& component : material.reflect)
            component /= scale;
}

// Follows the contract of the three statement groups: `handled` tells whether the word belongs to
// this group, and the result tells whether reading it worked. For a foreign word nothing is read,
// so p.token still holds it for the next test.
bool ParseLighting(MatParser& p, Material& material, bool& handled)
{
    handled = true;
    // A reference to the current token, not a copy: after any read it names the last token read.
    // Every test of the statement's word must therefore come before its arguments are read.
    const Token& t = p.token;
    if (Is(t, "emissive")) {
        material.renderFlags |= kMaterialLit;
        return ParseColorTimesScale(p, material.emissive);
    }
    if (Is(t, "emissive_scale"))
        return ReadNumber(p, material.emissiveScale);
    if (Is(t, "emissive_unit") || Is(t, "emissive_unit_normalized")) {
        if (Is(t, "emissive_unit_normalized"))
            material.renderFlags |= kMaterialEmissiveUnitNormalized;
        float unit;
        if (!ReadNumber(p, unit))
            return false;
        material.emissiveUnit = TruncateToInt(unit);
        return true;
    }
    if (Is(t, "reflect") || Is(t, "reflect_normalized")) {
        // Kept in a local because reading the colour overwrites the word that `t` refers to.
        bool normalized = Is(t, "reflect_normalized");
        if (!ParseColorTimesScale(p, material.reflect))
            return false;
        // A constant reflection colour takes the place of a unit given by an earlier reflect_unit
        // statement; -1 is no valid unit number.
        material.reflectUnits[0] = -1;
        material.renderFlags |= kMaterialLit;
        if (normalized) {
            NormalizeReflect(material);
            material.renderFlags |= kMaterialReflectNormalized;
        }
        return true;
    }
    if (Is(t, "reflect_scale"))
        return ReadNumber(p, material.reflectScale);
    if (Is(t, "reflect_unit") || Is(t, "reflect_unit_normalized")) {
        material.renderFlags |= kMaterialLit | (Is(t, "reflect_unit_normalized") ? uint32_t(kMaterialReflectNormalized) : 0u);
        // Read as signed numbers rather than with ReadInteger, so a file can write -1 for a unit.
        float units[2];
        if (!ReadNumbers(p, units, 2))
            return false;
        material.reflectUnits[0] = TruncateToInt(units[0]);
        material.reflectUnits[1] = TruncateToInt(units[1]);
        return true;
    }
    if (Is(t, "colorbleed") || Is(t, "color_bleed"))
        return ReadNumber(p, material.colorBleed);
    if (Is(t, "foliage"))
        return ParseFoliage(p, material);
    handled = false;
    return true;
}

bool ParseMaskBit(MatParser& p, uint32_t& mask, bool set)
{
    uint64_t number;
    if (!ReadInteger(p, number))
        return false;
    // The mask keeps the shift below 32, beyond which it would be undefined. For unit 3 the bit is
    // 8: unit_srgb sets it and unit_linear clears it again, so the later of the two statements
    // decides for this material.
    uint32_t bit = 1u << (number & 31);
    mask = set ? mask | bit : mask & ~bit;
    return true;
}

bool ParseNonNegative(MatParser& p, float& out)
{
    if (!ReadNumber(p, out))
        return false;
    // Negative numbers and NaN both fail the comparison and become 0.
    if (!(out > 0))
        out = 0;
    return true;
}

// Handles the flag words, blend and depth state, units and their masks, under the same `handled`
// contract as ParseLighting. `explicitMask` is only ever raised here; it outlives the statement
// and goes to FinishDefinition with the finished material.
bool ParseRenderState(MatParser& p, Material& material, bool& explicitMask, bool& handled)
{
    handled = true;
    const Token& t = p.token;
    for (const RenderFlagWord& word : kRenderFlagWords) {
        if (size_t(t.textLength) == strlen(word.word) && memcmp(t.text, word.word, t.textLength) == 0) {
            material.renderFlags |= word.flag;
            return true;
        }
    }
    if (Is(t, "blend")) {
        p.tokens.GetToken(p.token);
        // Only an identifier is looked up, so a quoted blend name fails, while "depthfunc" accepts
        // quoted names as well. An unknown blend fails the block without a message.
        int32_t mode = p.token.kind == kTokenIdentifier ? FindNamed(kBlendNames, p.token) : -1;
        if (mode < 0)
            return false;
        material.blend = uint8_t(mode);
        return true;
    }
    if (Is(t, "draw_buffer_mask")) {
        uint64_t mask;
        if (!ReadInteger(p, mask))
            return false;
        // Larger values are cut to the biggest int32_t before the cast, so the stored mask cannot
        // turn negative.
        material.drawBufferMask = int32_t(mask > 0x7fffffff ? 0x7fffffff : mask);
        explicitMask = true;
        return true;
    }
    if (Is(t, "depthfunc")) {
        if (!ReadNameToken(p))
            return Error(p, "Expected string");
        int32_t function = FindNamed(kCompareNames, p.token);
        if (function < 0)
            return Error(p, "Unknown compare function name");
        material.depthFunc = uint8_t(function);
        return true;
    }
    if (Is(t, "unit"))
        return ParseUnit(p, material);
    if (Is(t, "unit_nofilter"))
        return ParseMaskBit(p, material.unitNoFilterMask, true);
    if (Is(t, "unit_srgb"))
        return ParseMaskBit(p, material.unitSrgbMask, true);
    if (Is(t, "unit_linear"))
        return ParseMaskBit(p, material.unitSrgbMask, false);
    if (Is(t, "subuv")) {
        float uv[2];
        if (!ReadNumbers(p, uv, 2))
            return false;
        // Rounded, then held to 1..65535 so that it fits the uint16_t and is never zero: "subuv 4
        // 0" stores 4 and 1, and 2.5 stores 3.
        for (int32_t i = 0; i < 2; i++)
            material.subUv[i] = uint16_t(ClampToInt(RoundHalfAway(uv[i]), 1, 65535));
        return true;
    }
    handled = false;
    return true;
}

bool ParseNamesAndLinks(MatParser& p, Material& material, bool& handled)
{
    handled = true;
    const Token& t = p.token;
    if (Is(t, "type")) {
        String type;
        if (!ReadString(p, type, nullptr))
            return false;
        material.materialType = Name::FromCStr(type.CStr());
        return true;
    }
    if (Is(t, "shadow_material"))
        return ReadString(p, material.shadowMaterialName, nullptr);
    if (Is(t, "next_pass_material"))
        return ReadString(p, material.nextPassMaterialName, nullptr);
    if (Is(t, "editor"))
        return ReadString(p, material.editorTexture, &material.name);
    if (Is(t, "editor_secondary"))
        return ReadString(p, material.editorSecondaryTexture, &material.name);
    if (Is(t, "vertex"))
        return ReadString(p, material.vertexShader, nullptr);
    if (Is(t, "fragment"))
        return ReadString(p, material.fragmentShader, nullptr);
    if (Is(t, "shader"))
        return ReadString(p, material.shaderName, nullptr);
    if (Is(t, "define")) {
        String define;
        if (!ReadString(p, define, nullptr))
            return false;
        // Defines pile up in one comma-separated string: "A=1" followed by "B" gives "A=1,B". The
        // comma is added only when something is there already, and each define is trimmed first so
        // that no blanks end up around it.
        define.Trim();
        if (!material.defines.IsEmpty())
            material.defines.AppendCStr(",");
        material.defines.Append(define);
        return true;
    }
    if (Is(t, "decal_aspect")) {
        float aspect;
        if (!ReadNumber(p, aspect))
            return false;
        // Stored as the reciprocal: an aspect of 2 is kept as 0.5.
        material.decalAspectInv = 1 / aspect;
        return true;
    }
    if (Is(t, "expand_box"))
        return ParseNonNegative(p, material.expandBox);
    if (Is(t, "tesselate"))
        return ParseNonNegative(p, material.tesselate);
    // The component count is settled before the call, because ParseVariable reads over the token
    // that tells the two words apart.
    if (Is(t, "variable") || Is(t, "variable3"))
        return ParseVariable(p, material, Is(t, "variable") ? 4 : 3);
    if (Is(t, "constant"))
        return ParseConstant(p, material);
    if (Is(t, "time"))
        return ParseTimer(p, material);
    handled = false;
    return true;
}

// Offers the word to the three groups in turn; a group that does not know it leaves the token
// alone, so the next can test it. What is left is tried as a surface flag.
bool ParseMaterialStatement(MatParser& p, Material& material, bool& explicitMask)
{
    bool handled = false;
    bool ok = ParseNamesAndLinks(p, material, handled);
    if (!handled)
        ok = ParseRenderState(p, material, explicitMask, handled);
    if (!handled)
        ok = ParseLighting(p, material, handled);
    if (handled)
        return ok;
    // A word that is no surface flag either is logged and passed over, so it does not fail the
    // file. Only the word itself is skipped: a number after it reaches ParseMaterialBlock as the
    // next statement and fails there.
    uint64_t surface = ParseSurfaceFlag(StringView::StringViewChars(p.token.text, p.token.textLength));
    if (surface)
        material.surfaceFlags |= surface;
    else
        Log::PrintLevel(5, "Unknown identifier %s at line %d in file %s", p.token.text, p.token.line, p.file.CStr());
    return true;
}

// Carries the per-unit filter and sRGB requests over to the textures, creating those that do not
// exist yet. Textures are shared by name, so a request from one material holds for every material
// using that texture. Flags are only raised: a clear bit, as after unit_linear, does not reset
// what another material or a texture block asked for.
void PassMaskToTextures(MaterialCache& cache, const Material& material)
{
    for (int32_t unit = 0; unit < kMaterialUnits; unit++) {
        const String& texture = material.unitTextureNames[unit];
        if (texture.IsEmpty())
            continue;
        if (material.unitNoFilterMask & (1u << unit))
            cache.textures.FindOrCreate(texture)->noFilter = true;
        if (material.unitSrgbMask & (1u << unit))
            cache.textures.FindOrCreate(texture)->srgb = true;
    }
}

// Builds the material off to the side and inserts it only after its closing brace, so a failing
// block drops the half-read one and the cache never sees it.
bool ParseMaterialBlock(MatParser& p)
{
    RefPtr<Material> material(new Material());
    material->cache = &p.cache;
    if (!ReadNameToken(p))
        return Error(p, "Expected material name");
    String name = String::StringFromChars(p.token.text, p.token.textLength);
    // The position is taken now, while p.token is still the name; the next read replaces it.
    material->defColumn = p.token.column;
    material->defLine = p.token.line;
    material->defFile = p.file;
    // The name is known while the block is read, so '?' can stand for it.
    material->name = name;
    if (PeekPunctuation(p, ':')) {
        if (!ReadNameToken(p))
            return Error(p, "Expected base material name");
        String baseName = String::StringFromChars(p.token.text, p.token.textLength);
        // The base has to be in the cache already, so it must be defined earlier in the file or
        // come from a file read before, such as an include above. It is copied before the block is
        // read, so the block's statements work on top of the inherited values.
        Material* base = p.cache.FindMaterialExact(baseName);
        if (!base) {
            Log::PrintLevel(5, "Base material not found (%s) at line %d in file %s", baseName.CStr(), p.token.line,
                            p.file.CStr());
            return false;
        }
        material->CopyFrom(*base);
    }
    if (!ExpectOpenBrace(p))
        return false;
    bool explicitMask = false;
    for (;;) {
        p.tokens.GetToken(p.token);
        if (IsPunctuation(p.token, '}'))
            break;
        if (!ExpectIdentifier(p) || !ParseMaterialStatement(p, *material, explicitMask))
            return false;
    }
    // Finishing comes before inserting, so the cache receives a completed definition; the textures
    // get their flags last, once the unit names and masks can no longer change.
    material->name = name;
    material->FinishDefinition(p.cache.globalDefines, explicitMask);
    p.cache.Insert(material.Get());
    PassMaskToTextures(p.cache, *material);
    return true;
}

// ---------------------------------------------------------------------------
// Texture blocks

bool ParseCubeFace(MatParser& p, MatTexture& texture)
{
    p.tokens.GetToken(p.token);
    if (p.token.kind != kTokenPlus && p.token.kind != kTokenMinus)
        return Error(p, "Expected + or -");
    // Faces lie in pairs by axis, positive before negative: +x is 0, -x is 1, +y is 2, up to -z at
    // 5. So "-y" gives (1 * 2) + 1 = 3.
    int32_t negative = p.token.kind == kTokenMinus ? 1 : 0;
    p.tokens.GetToken(p.token);
    if (!IsWordToken(p.token))
        return Error(p, "Expected identifier");
    // Setting bit 0x20 turns an ASCII capital into its small letter, so X and x are the same axis.
    // A word of any other length becomes 0, which the next check rejects.
    char axis = p.token.textLength == 1 ? char(p.token.text[0] | 0x20) : 0;
    if (axis != 'x' && axis != 'y' && axis != 'z')
        return Error(p, "Expected x, y or z");
    String& face = texture.cubeFaces[(axis - 'x') * 2 + negative];
    if (!ReadString(p, face, nullptr))
        return false;
    texture.cube = true;
    return true;
}

// A leading '?' stands for the texture's own name without its extension: in the texture
// "fx/fire.tga", "?_01.tga" names "fx/fire_01.tga". A '?' anywhere else is kept as it is.
String FrameName(const Token& token, const MatTexture& texture)
{
    if (token.textLength == 0 || token.text[0] != '?')
        return String::StringFromChars(token.text, token.textLength);
    String own = texture.name;
    int32_t dot = own.Length();
    // Walks back to the last dot or slash. Stopping at a slash keeps a dot in a directory name
    // from being taken for an extension: "a.b/fire" is left whole.
    while (dot > 0 && own.At(dot - 1) != '.' && own.At(dot - 1) != '/')
        dot--;
    if (dot > 0 && own.At(dot - 1) == '.')
        own = String::StringFromChars(own.CStr(), dot - 1);
    own.Append(String::StringFromChars(token.text + 1, token.textLength - 1));
    return own;
}

// Writes straight into the shared texture. A word that matches no branch is accepted without a
// message, unlike in a material block.
bool ParseTextureStatement(MatParser& p, MatTexture& texture)
{
    const Token& t = p.token;
    if (Is(t, "clamp")) {
        texture.clamp = true;
    } else if (Is(t, "nomips")) {
        texture.noMips = true;
    } else if (Is(t, "nofilter")) {
        texture.noFilter = true;
    } else if (Is(t, "srgb") || Is(t, "sRGB")) {
        texture.srgb = true;
    } else if (Is(t, "fixalpha")) {
        texture.fixAlpha = true;
    } else if (Is(t, "fixcoverage")) {
        uint64_t reference;
        if (!ReadInteger(p, reference))
            return Error(p, "Expected integer");
        // Only the low eight bits are kept, so 128 stays 128 and 300 becomes 44.
        texture.fixCoverage = uint8_t(reference & 0xff);
    } else if (Is(t, "alphasource")) {
        p.tokens.GetToken(p.token);
        if (!IsQuoted(p.token))
            return Error(p, "Expected string");
        texture.alphaSource = InternString(p, SubstituteName(p.token.text, p.token.textLength, nullptr));
    } else if (Is(t, "procedural")) {
        texture.procedural = true;
        Token next;
        p.tokens.PeekToken(next);
        // The refresh rate is optional, and signs are left out of this test. ReadNumber therefore
        // runs only when a number token is next and cannot fail, which is why its result is not
        // checked.
        if (next.kind == kTokenInteger || next.kind == kTokenFloat || next.kind == kTokenCharacter)
            ReadNumber(p, texture.refreshRate);
    } else if (Is(t, "phase")) {
        if (!ParseNonNegative(p, texture.phase))
            return false;
    } else if (Is(t, "material")) {
        if (!ReadString(p, texture.materialName, nullptr, true))
            return false;
    } else if (Is(t, "width") || Is(t, "height")) {
        // The reference is bound before ReadNumber replaces the token, since the word decides
        // which of the two fields is meant.
        int32_t& size = Is(t, "width") ? texture.width : texture.height;
        float value;
        if (!ReadNumber(p, value))
            return false;
        size = ClampToInt(RoundHalfAway(value), -2147483648.0, 2147483647.0);
    } else if (Is(t, "frequency")) {
        float frequency;
        if (!ReadNumber(p, frequency))
            return false;
        // The file gives frames per unit of time and the texture keeps the time per frame: 4 is
        // stored as 0.25.
        texture.frameTime = 1 / frequency;
    } else if (Is(t, "frame")) {
        if (!ReadNameToken(p))
            return Error(p, "Expected string");
        String image = FrameName(p.token, texture);
        // Each image is stored once and the sequence refers to it by index, so a repeated frame
        // costs no second image: frames a, b, a give the images a, b and the sequence 0, 1, 0.
        int32_t index = 0;
        while (index < texture.frameImages.count && texture.frameImages[index] != image)
            index++;
        if (index == texture.frameImages.count)
            texture.frameImages.Add(image);
        texture.frameSequence.Add(index);
        texture.animated = true;
    } else if (Is(t, "array")) {
        String layer;
        if (!ReadString(p, layer, nullptr))
            return false;
        texture.arrayLayers.Add(layer);
    } else if (Is(t, "cube")) {
        return ParseCubeFace(p, texture);
    } else if (Is(t, "red")) {
        texture.ApplyFormatWord(MatTexture::kFormatRed);
    } else if (Is(t, "half")) {
        texture.ApplyFormatWord(MatTexture::kFormatHalf);
    } else if (Is(t, "float")) {
        texture.ApplyFormatWord(MatTexture::kFormatFloat);
    }
    return true;
}

// Works on the cached texture itself, not on a copy as for materials. A second block for the same
// name adds to the first, and a block that fails leaves the statements before the error in effect.
bool ParseTextureBlock(MatParser& p)
{
    if (!ReadNameToken(p))
        return Error(p, "Expected texture name");
    MatTexture* texture = p.cache.textures.FindOrCreate(String::StringFromChars(p.token.text, p.token.textLength));
    texture->defColumn = p.token.column;
    texture->defLine = p.token.line;
    texture->defFile = p.file;
    if (PeekPunctuation(p, ':')) {
        if (!ReadNameToken(p))
            return Error(p, "Expected base texture name");
        String baseName = String::StringFromChars(p.token.text, p.token.textLength);
        MatTexture* base = p.cache.textures.Find(baseName);
        if (!base) {
            Log::PrintLevel(5, "Base texture not found (%s) at line %d in file %s", baseName.CStr(), p.token.line,
                            p.file.CStr());
            return false;
        }
        // A texture that names itself as base is always found, because it was created just above;
        // there is nothing to copy then.
        if (base != texture)
            texture->CopyOptionsFrom(*base);
    }
    if (!ExpectOpenBrace(p))
        return false;
    // The tick rebuilds its list of animated textures after a change.
    p.cache.changed = true;
    for (;;) {
        p.tokens.GetToken(p.token);
        if (IsPunctuation(p.token, '}'))
            return true;
        if (!ExpectIdentifier(p) || !ParseTextureStatement(p, *texture))
            return false;
    }
}

// ---------------------------------------------------------------------------
// Files and includes

bool ParseStream(MaterialCache& cache, const String& path, Stream* stream);

// Looks beside the including file first and then takes the path as given: "c.mat" in
// "materials/a/b.mat" is tried as "materials/a/c.mat", then as "c.mat". An error inside the
// included file fails the including one too.
bool ParseInclude(MatParser& p)
{
    p.tokens.GetToken(p.token);
    if (!IsQuoted(p.token))
        return Error(p, "Expected string");
    String given = String::StringFromChars(p.token.text, p.token.textLength);
    String relative = p.file.GetNormalizedPath();
    relative.AppendPathCStr("..");
    relative.AppendPath(given);
    relative.NormalizePath();
    VfsFile file;
    String opened = relative;
    if (!OpenMaterialFile(file, relative)) {
        opened = given;
        if (!OpenMaterialFile(file, given)) {
            Log::PrintLevel(5, "Cannot open material include %s at line %d in file %s", given.CStr(), p.token.line,
                            p.file.CStr());
            return false;
        }
    }
    if (p.cache.loadedFiles.Contains(opened))
        return true;
    // Entered before parsing, under the path that opened, so files that include each other by the
    // same paths stop at the check above instead of recursing without end.
    p.cache.loadedFiles.Insert(opened);
    p.cache.internedStrings.Clear();
    BufferedStream buffered(&file, 8192);
    bool ok = ParseStream(p.cache, opened, &buffered);
    p.cache.internedStrings.Clear();
    return ok;
}

// Reads top-level statements until the end of the file or the first failure. The path serves for
// messages and for resolving relative includes; the stream stays the caller's.
bool ParseStream(MaterialCache& cache, const String& path, Stream* stream)
{
    MatParser p(cache);
    p.file = path;
    if (!p.tokens.SetSource(stream, path))
        return false;
    bool ok = true;
    for (;;) {
        p.tokens.GetToken(p.token);
        if (p.token.kind == kTokenEnd)
            break;
        if (!ExpectIdentifier(p)) {
            ok = false;
            break;
        }
        if (Is(p.token, "include"))
            ok = ParseInclude(p);
        else if (Is(p.token, "material"))
            ok = ParseMaterialBlock(p);
        else if (Is(p.token, "texture"))
            ok = ParseTextureBlock(p);
        else
            ok = Error(p, "Unknown identifier");
        if (!ok)
            break;
    }
    // Reached on success and failure alike, so the tokenizer lets go of the stream before the
    // caller's buffer and file go out of scope.
    p.tokens.DetachSource();
    return ok;
}

} // namespace

// Parses whatever it is given, without consulting or updating loadedFiles for `path`, so a second
// call reads the file again. With a stream supplied nothing is opened here.
bool MaterialCache::ParseFile(const String& path, Stream* stream)
{
    if (stream)
        return ParseStream(*this, path, stream);
    VfsFile file;
    if (!OpenMaterialFile(file, path))
        return false;
    // Declared after `file`, so it is destroyed first and never outlives the file it reads from.
    BufferedStream buffered(&file, 8192);
    return ParseStream(*this, path, &buffered);
}

// Reads a path once: a listed path returns true without being parsed again. It is listed before
// parsing, so an include that leads back to the same path ends there.
bool MaterialCache::LoadFile(const String& path, Stream* stream)
{
    if (loadedFiles.Contains(path))
        return true;
    loadedFiles.Insert(path);
    internedStrings.Clear();
    bool ok = ParseFile(path, stream);
    internedStrings.Clear();
    return ok;
}

} // namespace Engine
