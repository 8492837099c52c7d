/*
 * Feeds material script text to a MaterialCache and checks what comes out: the parser's messages,
 * the stored field values, and which entries exist afterwards. Text held in memory goes through a
 * stream into the parser, while the include tests write real files and go through the loading call
 * that remembers paths. Nearly all checks then fetch a material or texture by name and compare its
 * fields. Caches are made afresh for each test or table row, because definitions, globals and
 * loaded paths pile up in a cache and later text can refer to them.
 */
#include "engine/resources/MaterialCache.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

using namespace Engine;

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

// Runs the text through the parser as if it came from the named file. That name is only a label
// here, nothing is opened, but it appears in the expected error messages.
bool Parse(MaterialCache& cache, const std::string& text, const char* file = "materials/test.mat")
{
    MemoryStream stream(text.data(), int32_t(text.size()));
    return cache.ParseFile(S(file), &stream);
}

// Exact lookup, so an unknown name gives null even when the cache holds a missing material that
// FindMaterial would return instead.
Material* Get(MaterialCache& cache, const char* name) { return cache.FindMaterialExact(S(name)); }

} // namespace

// A failing statement ends the parse, unlike an unknown word inside a material, which is logged
// and skipped. Each row is wrapped between two good materials to show where reading stopped.
TEST(MaterialParse, FailuresReportTheirMessageAndStopTheFile)
{
    struct Case {
        const char* text;
        const char* message; // empty: no error line expected
    };
    const Case cases[] = {
        {"42", "Expected identifier at line 1 in file materials/test.mat"},
        {"shader x", "Unknown identifier at line 1 in file materials/test.mat"},
        {"material {", "Expected material name at line 1"},
        {"material b : {", "Expected base material name at line 1"},
        {"material b : a { }", "Base material not found (a) at line 1"},
        {"material a [", "Expected { at line 1"},
        {"material a { 5 }", "Expected identifier at line 1"},
        {"material a {\n emissive 1 2 x 4 }", "Expected number at line 2"},
        {"material a { depthfunc always }", "Unknown compare function name at line 1"},
        {"material a { depthfunc { }", "Expected string at line 1"},
        {"material a { blend always }", ""},
        {"material a { blend \"alpha\" }", ""},
        {"material a { unit 16 \"t\" }", "unit id out of range"},
        {"material a { unit x \"t\" }", ""},
        {"material a { unit 1 t }", ""},
        {"material a { draw_buffer_mask 1.5 }", ""},
        {"material a { unit_srgb x }", ""},
        {"material a { variable [0] v }", "Array size out of range (got 0) at line 1"},
        {"material a { variable [257] v }", "Array size out of range (got 257) at line 1"},
        {"material a { variable [1e39] v }", "Array size out of range (got 2147483647) at line 1"},
        {"material a { variable [2 v }", "Expected `]' at line 1"},
        {"material a { constant c { x } }", "Expected `{' at line 1"},
        {"material a { constant c { { 1 2 } 3 x } }", "Expected `{' at line 1"},
        // A signed number after "procedural" is no rate but the next statement.
        {"texture t { procedural + 2 }", "Expected identifier at line 1"},
        {"material a { constant c { { 1 2 3 4 5 } } }", "Expected `}' at line 1"},
        {"material a { foliage [ }", "Expected { at line 1"},
        {"material a { foliage { 3 } }", "Expected identifier at line 1"},
        {"material a { foliage { height 3 } }", "Unexpected identifier at line 1"},
        {"material a { foliage { plant { model m } } }", "Expected string at line 1"},
        {"material a { foliage { plant { size 1 } } }", "Unexpected identifier at line 1"},
        {"texture { }", "Expected texture name at line 1"},
        {"texture t : { }", "Expected base texture name at line 1"},
        {"texture t : u { }", "Base texture not found (u) at line 1"},
        {"texture t 5", "Expected { at line 1"},
        {"texture t { 5 }", "Expected identifier at line 1"},
        {"texture t { fixcoverage 1.5 }", "Expected integer at line 1"},
        {"texture t { alphasource a }", "Expected string at line 1"},
        {"texture t { cube x y z }", "Expected + or - at line 1"},
        {"texture t { cube + 5 f }", "Expected identifier at line 1"},
        {"texture t { cube + w f }", "Expected x, y or z at line 1"},
        {"include missing", "Expected string at line 1"},
        {"include \"nowhere/none.mat\"", "Cannot open material include nowhere/none.mat at line 1 in file materials/test.mat"},
        {"material a { emissive 1 1 1", "Expected number at line 2"},
        {"material a { nocull", "Expected identifier at line 2"},
    };
    for (const Case& c : cases) {
        // A new cache and log per row, so that the counts below start from zero and no earlier
        // "kept" can satisfy the lookup.
        MaterialCache cache;
        LogLines log;
        // The material before the failing statement stays loaded.
        std::string text = std::string("material kept { nocull } ") + c.text + "\nmaterial after { }";
        EXPECT_FALSE(Parse(cache, text)) << c.text;
        EXPECT_NE(Get(cache, "kept"), nullptr) << c.text;
        // If parsing resumed after the error, this material would be there.
        EXPECT_EQ(Get(cache, "after"), nullptr) << c.text;
        // A material whose block fails is not left half filled in the cache.
        EXPECT_EQ(Get(cache, "a"), nullptr) << c.text;
        // Rows with an empty message still have to fail, but without writing any line at all.
        if (*c.message)
            EXPECT_EQ(log.Count(c.message), 1) << c.text;
        else
            EXPECT_TRUE(log.lines.empty()) << c.text << ": " << (log.lines.empty() ? "" : log.lines[0]);
    }
}

TEST(MaterialParse, UnknownMaterialWordLogsAndGoesOn)
{
    MaterialCache cache;
    LogLines log;
    // Unknown words do not make the parse fail, and the words after them still count: both flags
    // below come from behind "sparkle".
    EXPECT_TRUE(Parse(cache, "material a {\n sparkle nav_block sky\n}"));
    EXPECT_EQ(log.Count("Unknown identifier sparkle at line 2 in file materials/test.mat"), 1);
    ASSERT_NE(Get(cache, "a"), nullptr);
    // "sky" gives 0x4, as the redefinition test also shows, and "nav_block" gives 0x20000000.
    EXPECT_EQ(Get(cache, "a")->surfaceFlags, 0x20000004u);
    // Keywords match by exact length and bytes.
    EXPECT_TRUE(Parse(cache, "material b { NoCull nocull2 }"));
    // "nocull" would set 0x4. Neither the different case nor the extra digit is taken for it.
    EXPECT_EQ(Get(cache, "b")->renderFlags, 0u);
    EXPECT_EQ(log.Count("Unknown identifier NoCull"), 1);
    EXPECT_EQ(log.Count("Unknown identifier nocull2"), 1);
}

TEST(MaterialParse, StatementValues)
{
    // Each row carries its own check, since every statement fills different fields.
    struct Case {
        const char* body;
        std::function<void(const Material&)> check;
    };
    // "alyways" is the accepted spelling here, while "always" is a failing row in the table above.
    // Define lists end up sorted, without duplicates, blanks, empty entries or a trailing "=": " Z
    // = " followed by "Y,,Z=,X" becomes "X,Y,Z". A "?" stands for the material's name in texture
    // names, but in a shader name it is dropped, so "a?b" becomes "ab".
    const Case cases[] = {
        {"depthfunc alyways", [](const Material& m) { EXPECT_EQ(m.depthFunc, 7); }},
        {"depthfunc less_equal", [](const Material& m) { EXPECT_EQ(m.depthFunc, 3); }},
        {"", [](const Material& m) {
             // Defaults of a material with an empty body. They are not all zero: -1 marks a unit
             // that is not assigned, and the draw buffer mask starts with one buffer enabled.
             EXPECT_EQ(m.depthFunc, 1);
             EXPECT_EQ(m.subUv[0], 1);
             EXPECT_EQ(m.reflectUnits[0], -1);
             EXPECT_EQ(m.drawBufferMask, 1);
         }},
        {"unit 3 \"t\"", [](const Material& m) {
             // The count is the highest unit used plus one, so naming unit 3 alone gives 4, with
             // units 0 to 2 left empty.
             EXPECT_EQ(m.unitCount, 4);
             EXPECT_STREQ(m.unitTextureNames[3].CStr(), "t");
         }},
        {"unit 2 = diffuse \"t\"", [](const Material& m) { EXPECT_STREQ(m.samplerNames[2].CStr(), "diffuse"); }},
        {"unit 0 \"*lightmap2\"", [](const Material& m) {
             // This name is not one of the special ones: it is stored like any texture name and
             // sets neither a special bit nor a lightmap unit.
             EXPECT_STREQ(m.unitTextureNames[0].CStr(), "*lightmap2");
             EXPECT_EQ(m.specialUnitMask, 0u);
             EXPECT_EQ(m.lightmapUnits[0], -1);
         }},
        {"unit 1 \"*lightmap1\"", [](const Material& m) {
             // The digit in the name picks the array slot and the unit number is the value stored.
             // The mask has one bit per unit, so unit 1 gives 2.
             EXPECT_EQ(m.lightmapUnits[1], 1);
             EXPECT_EQ(m.specialUnitMask, 2u);
         }},
        {"unit 5 \"*mirror\" unit 6 \"*refract_depth\" unit 7 \"*copy\" blend add",
         [](const Material& m) {
             EXPECT_EQ(m.mirrorUnit, 5);
             EXPECT_EQ(m.refractDepthUnit, 6);
             EXPECT_EQ(m.copyUnit, 7);
             // Units 5, 6 and 7 give 0x20 + 0x40 + 0x80.
             EXPECT_EQ(m.specialUnitMask, 0xe0u);
             // Compared under a mask so that other flags set by this body do not matter. Both bits
             // have to be present.
             EXPECT_EQ(m.renderFlags & 0x18000u, 0x18000u);
         }},
        {"subuv 0 70000", [](const Material& m) {
             // Values are held within 1 to 65535: 0 is raised to 1 and 70000 is cut to 65535.
             EXPECT_EQ(m.subUv[0], 1);
             EXPECT_EQ(m.subUv[1], 65535);
         }},
        {"subuv 2.5 -3", [](const Material& m) {
             // Fractions are rounded, 2.5 to 3, and negative values rise to the minimum.
             EXPECT_EQ(m.subUv[0], 3);
             EXPECT_EQ(m.subUv[1], 1);
         }},
        {"subuv 1e39 -1e39", [](const Material& m) {
             // 1e39 is beyond the range of a float, so the limits must be applied before the
             // conversion to an integer.
             EXPECT_EQ(m.subUv[0], 65535);
             EXPECT_EQ(m.subUv[1], 1);
         }},
        {"variable [256] sun", [](const Material& m) {
             ASSERT_EQ(m.params.count, 1);
             // 256 is the largest size accepted, as 257 fails in the table above. Without a digit
             // in the keyword, a variable has four components.
             EXPECT_EQ(m.params[0].arrayCount, 256);
             EXPECT_EQ(m.params[0].components, 4);
             EXPECT_EQ(m.params[0].globalIndex, 0);
         }},
        {"constant c { 1 { 2 3 } }", [](const Material& m) {
             ASSERT_EQ(m.params.count, 1);
             // Each entry in the braces is one array element padded with zeros to four floats. A
             // bare 1 becomes 1 0 0 0 and { 2 3 } becomes 2 3 0 0, so two elements take eight
             // values.
             EXPECT_EQ(m.params[0].arrayCount, 2);
             ASSERT_EQ(m.params[0].values.count, 8);
             const float expected[8] = {1, 0, 0, 0, 2, 3, 0, 0};
             for (int32_t i = 0; i < 8; i++)
                 EXPECT_EQ(m.params[0].values[i], expected[i]) << i;
         }},
        {"constant c 5 6", [](const Material& m) {
             // Without braces, the number of values written decides the number of components.
             EXPECT_EQ(m.params[0].components, 2);
             EXPECT_EQ(m.params[0].value[1], 6);
         }},
        {"constant c 1 constant d -2 constant c 3 4 5", [](const Material& m) {
             // Setting "c" again overwrites its entry in place: it stays at index 0 before "d" and
             // goes from one component to three.
             ASSERT_EQ(m.params.count, 2);
             EXPECT_STREQ(m.params[0].name.CStr(), "c");
             EXPECT_EQ(m.params[0].components, 3);
             EXPECT_EQ(m.params[1].value[0], -2);
         }},
        {"time t 2 3 time t 4 5", [](const Material& m) {
             // A repeated timer name replaces the first timer instead of adding a second one.
             ASSERT_EQ(m.timers.count, 1);
             EXPECT_EQ(m.timers[0].speed, 4);
             EXPECT_EQ(m.renderFlags, 2u);
         }},
        {"unit 0 \"?_n??\" editor \"?\"", [](const Material& m) {
             // Only the first "?" becomes the material name, and the later two stay in the stored
             // string.
             EXPECT_STREQ(m.unitTextureNames[0].CStr(), "rock_n??");
             EXPECT_STREQ(m.editorTexture.CStr(), "rock");
         }},
        {"shader \"a?b\"", [](const Material& m) { EXPECT_STREQ(m.shaderName.CStr(), "ab"); }},
        {"define B define \"A=\"", [](const Material& m) { EXPECT_STREQ(m.defines.CStr(), "A,B"); }},
        {"define \" Z = \" define \"Y,,Z=,X\"", [](const Material& m) { EXPECT_STREQ(m.defines.CStr(), "X,Y,Z"); }},
        {"reflect_normalized 2 -4 1 1", [](const Material& m) {
             // 2 and -4 come out as 0.5 and -1, the result of dividing by the largest magnitude,
             // 4.
             EXPECT_FLOAT_EQ(m.reflect[0], 0.5f);
             EXPECT_FLOAT_EQ(m.reflect[1], -1);
             EXPECT_EQ(m.renderFlags, 0x101u);
         }},
        {"emissive 1 2 3 2 reflect_unit 3 4 emissive_unit_normalized 2.9", [](const Material& m) {
             // The fourth number scales the other three: 3 * 2 = 6.
             EXPECT_EQ(m.emissive[2], 6);
             EXPECT_EQ(m.reflectUnits[1], 4);
             // Unit numbers are cut off, not rounded: 2.9 gives 2, whereas subuv turns 2.5 into 3.
             EXPECT_EQ(m.emissiveUnit, 2);
             EXPECT_EQ(m.renderFlags, 0x40001u);
         }},
        {"expand_box -3 tesselate 2 decal_aspect 4", [](const Material& m) {
             // Negative sizes are raised to zero.
             EXPECT_EQ(m.expandBox, 0);
             EXPECT_EQ(m.tesselate, 2);
             // The reciprocal is stored: 1 / 4 = 0.25.
             EXPECT_EQ(m.decalAspectInv, 0.25f);
         }},
        {"unit_nofilter 33 unit_srgb 2 unit_srgb 4 unit_linear 2", [](const Material& m) {
             // Index 33 wraps round to bit 1 here, where the "unit" statement refuses an index out
             // of range.
             EXPECT_EQ(m.unitNoFilterMask, 2u);
             // Units 2 and 4 first give 4 + 16, then unit_linear takes bit 2 away again and leaves
             // 16.
             EXPECT_EQ(m.unitSrgbMask, 16u);
         }},
        {"foliage { distance 9 plant { slope 60 30 chance 50 100 color0_srgb 2 0.5 -1 } }", [](const Material& m) {
             EXPECT_EQ(m.renderFlags, 0x400u);
             EXPECT_EQ(m.foliageDistance, 9);
             ASSERT_EQ(m.plants.count, 1);
             // Slopes are written in degrees and stored as cosines: cos 60 is 0.5 and cos 30 is
             // 0.866.
             EXPECT_NEAR(m.plants[0].slope[0], 0.5f, 1e-6);
             EXPECT_NEAR(m.plants[0].slope[1], 0.8660254f, 1e-6);
             // Chances are percentages, stored as fractions.
             EXPECT_EQ(m.plants[0].chance[0], 0.5f);
             EXPECT_EQ(m.plants[0].chance[1], 1);
             // Colours are limited to 0 to 1 and converted from sRGB to linear: 2 becomes 1, -1
             // becomes 0, and 0.5 becomes ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214.
             EXPECT_EQ(m.plants[0].color0[0], 1);
             EXPECT_NEAR(m.plants[0].color0[1], 0.2140411f, 1e-6);
             EXPECT_EQ(m.plants[0].color0[2], 0);
         }},
    };
    for (const Case& c : cases) {
        MaterialCache cache;
        ASSERT_TRUE(Parse(cache, std::string("material rock {\n") + c.body + "\n}")) << c.body;
        Material* rock = Get(cache, "rock");
        ASSERT_NE(rock, nullptr) << c.body;
        // The checks run inside lambdas, so this adds the body text to whatever they report. An
        // ASSERT in a lambda leaves only that lambda, and the loop goes on with the next row.
        SCOPED_TRACE(c.body);
        c.check(*rock);
    }
}

TEST(MaterialParse, BlendingCorrectionsWarnOnce)
{
    MaterialCache cache;
    LogLines log;
    // Material a lacks nodepthwrite, b states everything itself, c copies b, and d reads a render
    // buffer without blending.
    ASSERT_TRUE(Parse(cache, "material a { blend alpha }\n"
                             "material b { blend alpha draw_buffer_mask 3 nodepthwrite }\n"
                             "material c : b { }\n"
                             "material d { unit 0 \"*depth\" }\n"));
    EXPECT_EQ(Get(cache, "a")->renderFlags, 0x10u);
    EXPECT_EQ(log.Count("material a uses blending with depth writes enabled - disabled"), 1);
    // An explicit mask is respected even with blending, so b keeps both buffers and stays out of
    // the log.
    EXPECT_EQ(Get(cache, "b")->drawBufferMask, 3);
    EXPECT_EQ(log.Count("material b"), 0);
    // The explicit mask is not inherited.
    EXPECT_EQ(Get(cache, "c")->drawBufferMask, 1);
    // The copy brings over b's two buffers but not the permission to use them, so c is corrected
    // to 1 and warned about although b was not.
    EXPECT_EQ(log.Count("material c uses blending but enables more than 1 deferred buffer - disabled (use explicit "
                        "draw_buffer_mask to override)"),
              1);
    EXPECT_EQ(log.Count("material d samples render buffers in opaque pass"), 1);
    // One line each for a, c and d, and nothing else.
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST(MaterialParse, RedefinitionReplacesAndCopiesKeepTheirValues)
{
    MaterialCache cache;
    LogLines log;
    // The order matters: b copies the first a, and only then is a defined again.
    ASSERT_TRUE(Parse(cache, "material a { unit 0 \"?_d\" nocull sky time t 1 1 }\n"
                             "material b : a { polygonoffset }\n"
                             "material a { opaque }\n"));
    EXPECT_TRUE(log.lines.empty());
    Material* a = Get(cache, "a");
    Material* b = Get(cache, "b");
    // Just the new definition's flag: culling, timer and sky settings from the first one are gone.
    EXPECT_EQ(a->renderFlags, 0x80000u);
    // nocull and the timer's flag come from the base, and 0x20 from b's own polygonoffset.
    EXPECT_EQ(b->renderFlags, 0x4u | 0x2u | 0x20u);
    EXPECT_EQ(b->surfaceFlags, 0x4u);
    // The copied name was substituted for the base, not for the copy.
    EXPECT_STREQ(b->unitTextureNames[0].CStr(), "a_d");
    EXPECT_EQ(b->timers.count, 1);
    EXPECT_STREQ(b->name.CStr(), "b");
    EXPECT_EQ(b->defLine, 2);
    EXPECT_EQ(b->cache, &cache);
}

TEST(MaterialCache, LookupsFallBackToMissingMaterial)
{
    MaterialCache cache;
    // With no missing material defined yet there is nothing to fall back to.
    EXPECT_EQ(cache.FindMaterial(S("x")), nullptr);
    // Creation works even then and yields a material with the default values.
    Material* bare = cache.FindOrCreateMaterial(S("bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->depthFunc, 1);
    EXPECT_TRUE(cache.changed);
    ASSERT_TRUE(Parse(cache, "material \"*missing_material\" { unit 0 \"missing\" nocollision }"));
    Material* missing = Get(cache, "*missing_material");
    // The fallback hands out the shared missing material itself, so a caller cannot tell from the
    // pointer's being set that "x" exists.
    EXPECT_EQ(cache.FindMaterial(S("x")), missing);
    EXPECT_EQ(cache.FindMaterialExact(S("x")), nullptr);
    // Cleared so that the check below proves that creating "x" sets it again.
    cache.changed = false;
    // Creating must not stop at the fallback: "x" becomes a separate copy of the missing material,
    // under its own name.
    Material* created = cache.FindOrCreateMaterial(S("x"));
    EXPECT_NE(created, missing);
    EXPECT_STREQ(created->name.CStr(), "x");
    EXPECT_STREQ(created->unitTextureNames[0].CStr(), "missing");
    EXPECT_EQ(created->surfaceFlags, 0x10u);
    EXPECT_EQ(created->cache, &cache);
    EXPECT_TRUE(cache.changed);
    EXPECT_EQ(cache.FindOrCreateMaterial(S("x")), created);

    // A base of its own (the model slots' one) is copied when it is defined,
    // else the missing material is.
    const char* modelBase = MaterialCache::kMissingModelMaterial;
    // The model base is not defined at this point, so the plain missing material is copied and no
    // vertex shader is set.
    Material* early = cache.FindOrCreateMaterial(S("early"), modelBase);
    EXPECT_STREQ(early->unitTextureNames[0].CStr(), "missing");
    EXPECT_TRUE(early->vertexShader.IsEmpty());
    ASSERT_TRUE(Parse(cache, "material \"*missing_model_material\" : \"*missing_material\" { vertex \"m.vert\" }"));
    Material* slot = cache.FindOrCreateMaterial(S("slot"), modelBase);
    EXPECT_STREQ(slot->vertexShader.CStr(), "m.vert");
    EXPECT_STREQ(slot->unitTextureNames[0].CStr(), "missing");
    EXPECT_EQ(slot->surfaceFlags, 0x10u);
    // Without a base argument the plain missing material is still the source, even now that the
    // model one exists.
    EXPECT_TRUE(cache.FindOrCreateMaterial(S("world"))->vertexShader.IsEmpty());
    // The base matters only at creation. An existing material is returned as it is.
    EXPECT_EQ(cache.FindOrCreateMaterial(S("x"), modelBase), created);

    const float value[4] = {1, 2, 3, 4};
    // Setting a global does not create it: a material has to declare the variable first.
    EXPECT_FALSE(cache.SetGlobal(S("sun"), value));
    ASSERT_TRUE(Parse(cache, "material v { variable3 sun }"));
    EXPECT_TRUE(cache.SetGlobal(S("sun"), value));
    // All four values are stored, although the material declared only three components.
    EXPECT_EQ(cache.globals.FindValue(S("sun"))->value[3], 4);

    cache.Clear();
    EXPECT_EQ(cache.materials.Count(), 0);
    EXPECT_EQ(cache.globals.Count(), 0);
    EXPECT_FALSE(cache.changed);
}

TEST(MaterialParse, TextureBlocksSetOptions)
{
    MaterialCache cache;
    LogLines log;
    // The second texture builds on the first, so inherited options and its own ones can be told
    // apart.
    ASSERT_TRUE(Parse(cache, "texture base { clamp nomips fixcoverage 0x17f procedural 30 phase -2 width 2.5 "
                             "height 3 material \"m?\" red float half cube + x \"px\" cube - Z nz unknownword }\n"
                             "texture \"sky/day.png\" : base { frame \"?_1\" frame b frame \"?_1\" frequency 4 array l0 "
                             "alphasource \"a?\" sRGB }\n"
                             "material m { unit 3 \"ground\" unit_nofilter 3 unit_srgb 3 unit_linear 3 }\n"));
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
    MatTexture* base = cache.textures.Find(S("base"));
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->clamp && base->noMips && base->procedural && base->cube);
    // Hexadecimal is accepted, and of 0x17f the 0x100 bit is dropped.
    EXPECT_EQ(base->fixCoverage, 0x7f);
    EXPECT_EQ(base->refreshRate, 30);
    // A negative phase becomes 0, and the width of 2.5 below is rounded to 3.
    EXPECT_EQ(base->phase, 0);
    EXPECT_EQ(base->width, 3);
    EXPECT_STREQ(base->materialName.CStr(), "m?");
    // "red" keeps one channel, and "half" coming after "float" decides the precision.
    EXPECT_EQ(base->format, kMatTextureR16F);
    EXPECT_STREQ(base->cubeFaces[0].CStr(), "px");
    // Each axis takes two slots, plus before minus, so -z is 2 * 2 + 1 = 5.
    EXPECT_STREQ(base->cubeFaces[5].CStr(), "nz");
    EXPECT_EQ(base->defLine, 1);

    MatTexture* day = cache.textures.Find(S("sky/day.png"));
    ASSERT_NE(day, nullptr);
    EXPECT_TRUE(day->clamp && day->srgb);
    EXPECT_EQ(day->format, kMatTextureR16F);
    // A repeated frame name reuses its image: three frame statements give two images and the
    // sequence 0, 1, 0.
    ASSERT_EQ(day->frameImages.count, 2);
    // In a texture block "?" stands for the texture's own name without the extension.
    EXPECT_STREQ(day->frameImages[0].CStr(), "sky/day_1");
    ASSERT_EQ(day->frameSequence.count, 3);
    EXPECT_EQ(day->frameSequence[2], 0);
    // The time per frame is the reciprocal of the frequency: 1 / 4.
    EXPECT_EQ(day->frameTime, 0.25f);
    EXPECT_STREQ(day->alphaSource.CStr(), "a");

    // "unit_linear" clears only the material's bit.
    MatTexture* ground = cache.textures.Find(S("ground"));
    // No texture block defines "ground": the material's unit options made the entry, and its
    // unit_nofilter reached the texture.
    ASSERT_NE(ground, nullptr);
    EXPECT_TRUE(ground->noFilter);
    EXPECT_FALSE(ground->srgb);
}

TEST(MaterialTexture, FormatWordsCombine)
{
    struct Case {
        std::vector<MatTexture::FormatWord> words;
        int32_t format;
    };
    using W = MatTexture;
    // "red" works in any position, while of "half" and "float" the later word wins.
    const Case cases[] = {
        {{}, kMatTextureRgba8},
        {{W::kFormatHalf}, kMatTextureRgba16F},
        {{W::kFormatFloat}, kMatTextureRgba32F},
        {{W::kFormatRed}, kMatTextureR8},
        {{W::kFormatHalf, W::kFormatRed}, kMatTextureR16F},
        {{W::kFormatRed, W::kFormatFloat}, kMatTextureR32F},
        {{W::kFormatFloat, W::kFormatHalf}, kMatTextureRgba16F},
        {{W::kFormatRed, W::kFormatHalf, W::kFormatFloat}, kMatTextureR32F},
    };
    for (const Case& c : cases) {
        MatTexture texture;
        for (MatTexture::FormatWord word : c.words)
            texture.ApplyFormatWord(word);
        EXPECT_EQ(texture.format, c.format) << c.words.size();
    }
}

TEST(MaterialFiles, IncludesAreRelativeFirstAndReadOnce)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("materials/sub"));
    // The second include of the same file and the include of itself must both be skipped,
    // otherwise the file would never finish loading.
    TempFolder::WriteText(folder.Path("materials/main.mat"),
                          "include \"sub/walls.mat\"\ninclude \"sub/walls.mat\"\ninclude \"main.mat\"\n"
                          "material main : wall { }\n");
    // "walls.mat" is looked up beside the including file, so here it means this file itself. The
    // shared file lies outside that folder and is named by its full path.
    TempFolder::WriteText(folder.Path("materials/sub/walls.mat"),
                          "include \"walls.mat\"\ninclude \"" + folder.Path("shared.mat") +
                              "\"\nmaterial wall : shared { nocull }\n");
    TempFolder::WriteText(folder.Path("shared.mat"), "material shared { opaque }\n");
    MaterialCache cache;
    LogLines log;
    String main = folder.PathString("materials/main.mat");
    EXPECT_TRUE(cache.LoadFile(main));
    for (const std::string& line : log.lines)
        ADD_FAILURE() << line;
    ASSERT_NE(Get(cache, "main"), nullptr);
    // 0x80000 comes from "shared" and 0x4 from "wall", so both base materials were loaded before
    // they were needed.
    EXPECT_EQ(Get(cache, "main")->renderFlags, 0x80004u);
    EXPECT_TRUE(cache.loadedFiles.Contains(folder.PathString("materials/sub/walls.mat")));
    EXPECT_EQ(cache.loadedFiles.Count(), 3);
    // A second load of a loaded path reads nothing.
    cache.materials.Clear();
    // The materials were cleared but not the list of loaded paths, so a file read again would show
    // up as new materials. Skipping it still counts as success.
    EXPECT_TRUE(cache.LoadFile(main));
    EXPECT_EQ(cache.materials.Count(), 0);
    // A missing file fails without a message.
    EXPECT_FALSE(cache.LoadFile(folder.PathString("materials/none.mat")));
    EXPECT_TRUE(log.lines.empty());
}

// Hostile text never crashes or hangs: every prefix of a file using every
// statement, random bytes, and random splices of its tokens.
TEST(MaterialFiles, HostileTextFailsCleanly)
{
    const std::string sample =
        "include \"x.mat\" texture t : t { procedural 2 cube + x f red frame ?a }\n"
        "material m { unit 15 = s \"?_n??\" variable [3] g constant c { 1 { 2 3 } 4 } time t 1 2 blend alpha\n"
        " depthfunc alyways subuv 1e39 -1e39 foliage { plant { model \"p\" slope 1 2 } } draw_buffer_mask 7 }\n"
        "material n : m { reflect_normalized 0 0 0 0 emissive_unit 1e39 }\n";
    LogLines log;
    // The upper bound is included, so both the empty text and the whole sample are tried.
    for (size_t cut = 0; cut <= sample.size(); cut++) {
        MaterialCache cache;
        // The result is ignored, since some prefixes are valid. Returning at all is what counts.
        Parse(cache, sample.substr(0, cut));
    }
    // A fixed seed gives the same random numbers on each run, so a failure can be repeated.
    std::mt19937 random(84);
    for (int32_t round = 0; round < 300; round++) {
        std::string text = sample;
        for (int32_t edit = 0; edit < 4; edit++) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            // Overwrites one byte, removes up to 7, or inserts up to 15 copied from the sample.
            // Lengths running past the end are cut by the string class.
            case 0: text[at] = char(random() & 0xff); break;
            case 1: text.erase(at, random() % 8); break;
            default: text.insert(at, sample.substr(random() % sample.size(), random() % 16)); break;
            }
            // Erasing can leave nothing, and the next edit takes a remainder by the size, which
            // must not be zero.
            if (text.empty())
                text = "x";
        }
        MaterialCache cache;
        Parse(cache, text);
    }
    std::string binary(4096, '\0');
    for (char& c : binary)
        c = char(random() & 0xff);
    MaterialCache cache;
    EXPECT_FALSE(Parse(cache, binary));
}
