/*
 * Runs material text through the cache's parser, then either builds programs directly or links
 * whole materials, and checks what is shared, loaded and logged. The shaders, programs and
 * textures come from a fake device that counts compiles and records calls, so no GPU is needed.
 * Shader sources are real files in a temporary folder that becomes the working directory, which
 * means a test has to create that folder object before anything reads a shader. Materials must be
 * parsed before they can be looked up by name and built or linked.
 */
#include "engine/resources/MaterialCache.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace Engine;

namespace {

// Keeps the final text after preprocessing so a test can inspect it. The counter belongs to the
// device and is shared by all its shaders, so the device must still exist whenever Compile runs.
class SourceShader : public RenderShader {
public:
    SourceShader(int32_t kind, int32_t* compiles) : RenderShader(kind), compiles(compiles) {}
    bool SetSource(const char* begin, const char* end) override
    {
        source.assign(begin, end);
        return true;
    }
    // Like a driver: an empty text or one with "broken" does not compile.
    bool Compile() override
    {
        (*compiles)++;
        bool ok = source.find("main") != std::string::npos && source.find("broken") == std::string::npos;
        if (!ok)
            Log::PrintLevel(5, "shader compile error: %s", "rejected");
        return ok;
    }
    std::string source;
    int32_t* compiles;
};

// Hands out new objects and keeps a plain pointer to each shader in creation order; it deletes
// none, so use those pointers only while the cache still holds the shaders.
class ShaderDevice : public RecordingDevice {
public:
    RenderShader* CreateShader(int32_t kind) override
    {
        SourceShader* shader = new SourceShader(kind, &compiles);
        shaders.push_back(shader);
        return shader;
    }
    RenderProgram* CreateProgram() override
    {
        programs++;
        FakeProgram* program = new FakeProgram("program");
        // Every program reports this same table whatever its source says. The tests' expected
        // numbers come from here, for instance 5 for tint and 3 for albedo.
        program->locations = {{"tex", 0}, {"tex2", 1}, {"tex3", 2}, {"albedo", 3}, {"proj", 4}, {"tint", 5}, {"wave", 6}};
        return program;
    }
    RenderTexture* CreateTexture(int32_t kind, int32_t, int32_t, int32_t, int32_t) override
    {
        return new FakeTexture("texture", kind);
    }
    RenderFrameBuffer* CreateFrameBuffer() override { return new FakeFrameBuffer("fb"); }
    std::vector<SourceShader*> shaders;
    int32_t compiles = 0;
    int32_t programs = 0;
};

// Shader names resolve relative to the working directory, which is global to the process, so the
// old one is saved before the switch and put back at the end.
class GameFolder {
public:
    GameFolder() : previous(std::filesystem::current_path())
    {
        std::filesystem::create_directories(folder.Path("shaders"));
        std::filesystem::current_path(folder.path);
    }
    // The destructor body runs before the members are destroyed, so the process has already left
    // the temporary folder when that goes away.
    ~GameFolder() { std::filesystem::current_path(previous); }
    void Write(const std::string& name, const std::string& text)
    {
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the cache reads it.
        std::ofstream(folder.Path("shaders/" + name)) << text;
    }

private:
    TempFolder folder;
    std::filesystem::path previous;
};

// The path is a label for the parser; no such file is written, the text comes from the stream.
bool Parse(MaterialCache& cache, const std::string& text)
{
    MemoryStream stream(text.data(), int32_t(text.size()));
    return cache.ParseFile(String::StringFromCStr("materials/test.mat"), &stream);
}

Material* Get(MaterialCache& cache, const char* name) { return cache.FindMaterialExact(String::StringFromCStr(name)); }

// Goes straight to the build step without ResolveMaterial, so shader names here must already be
// complete.
bool Build(MaterialCache& cache, ShaderDevice& device, const char* name)
{
    Material* material = Get(cache, name);
    return cache.BuildProgram(&device, material, 0, material->defines);
}

} // namespace

TEST(ShaderProgram, SameFilesAndDefineSetShareShadersAndProgram)
{
    GameFolder game;
    game.Write("plain.vert", "#version 100\nvoid main() {}\n");
    game.Write("plain.frag", "void main() {}\n");
    MaterialCache cache;
    ShaderDevice device;
    // a lists B before A and b gives "A,B" in one string: the same set, written differently, must
    // lead to one shared program.
    ASSERT_TRUE(Parse(cache, "material a { vertex \"plain.vert\" fragment \"plain.frag\" define B define A unit 0 \"x\" "
                             "unit 1 \"y\" unit 2 = albedo \"z\" constant tint 1 time wave 1 1 }\n"
                             "material b { vertex \"plain.vert\" fragment \"plain.frag\" define \"A,B\" }\n"
                             "material c { vertex \"plain.vert\" fragment \"plain.frag\" }\n"));
    ASSERT_TRUE(Build(cache, device, "a"));
    ASSERT_TRUE(Build(cache, device, "b"));
    // One vertex and one fragment compile for a, none for b.
    EXPECT_EQ(device.compiles, 2);
    EXPECT_EQ(device.programs, 1);
    ASSERT_TRUE(Build(cache, device, "c"));
    // c has the same files but no defines, so its text differs and it needs two compiles and a
    // program of its own.
    EXPECT_EQ(device.compiles, 4);
    EXPECT_EQ(device.programs, 2);

    // The defines follow a leading version line, each once.
    const std::string& vertex = device.shaders[0]->source;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(vertex.rfind("#version 100", 0), 0u) << vertex;
    EXPECT_NE(vertex.find("#define A"), std::string::npos) << vertex;
    EXPECT_NE(vertex.find("#define B"), std::string::npos) << vertex;

    Material* a = Get(cache, "a");
    EXPECT_EQ(a->programs[0].Get(), Get(cache, "b")->programs[0].Get());
    // Both program slots of a point to the same object, and the locations are kept per slot: tint
    // is checked in slot 0, wave in slot 1.
    EXPECT_EQ(a->programs[1].Get(), a->programs[0].Get());
    EXPECT_EQ(a->params[0].locations[0], 5);
    EXPECT_EQ(a->timers[0].locations[1], 6);
    EXPECT_EQ(a->projLocations[0], 4);
    // Units without sampler names bind "tex", "tex2", ...; unit 2 names its own.
    std::vector<std::string> calls = device.Take();
    auto count = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    EXPECT_EQ(count("SetUniformInt(0, 0)"), 2); // a's two slots; b and c use no unit
    EXPECT_EQ(count("SetUniformInt(1, 1)"), 2);
    // The arguments are location, then unit: albedo sits at location 3 and serves unit 2. The
    // default name tex3, location 2, must not be used, hence the zero below.
    EXPECT_EQ(count("SetUniformInt(3, 2)"), 2);
    EXPECT_EQ(count("SetUniformInt(2, 2)"), 0);
}

TEST(ShaderProgram, FailuresAndMaterialsThatGetNoProgram)
{
    GameFolder game;
    game.Write("plain.vert", "void main() {}\n");
    game.Write("broken.frag", "void main() { broken }\n");
    game.Write("plain.frag", "void main() {}\n");
    MaterialCache cache;
    ShaderDevice device;
    LogLines log;
    ASSERT_TRUE(Parse(cache, "material named { shader water vertex \"plain.vert\" fragment \"plain.frag\" }\n"
                             "material half { fragment \"plain.frag\" }\n"
                             "material broken1 { vertex \"plain.vert\" fragment \"broken.frag\" }\n"
                             "material broken2 { vertex \"plain.vert\" fragment \"broken.frag\" }\n"
                             "material gone { vertex \"none.vert\" fragment \"plain.frag\" }\n"));
    // Naming a shader with "shader water" makes the build refuse before it compiles anything, even
    // though both files exist.
    EXPECT_FALSE(Build(cache, device, "named"));
    EXPECT_EQ(device.compiles, 0);

    // With only one of the two stages named there is nothing to build: that counts as success and
    // leaves the program null.
    EXPECT_TRUE(Build(cache, device, "half"));
    EXPECT_EQ(Get(cache, "half")->programs[0].Get(), nullptr);

    // Taken as a difference, so compiles made by the earlier materials do not matter.
    int32_t before = device.compiles;
    // Both materials name the same pair of files. The failure has to be remembered, or the second
    // build would compile and log the broken text again.
    EXPECT_FALSE(Build(cache, device, "broken1"));
    EXPECT_FALSE(Build(cache, device, "broken2"));
    // The failed fragment shader is compiled once; the vertex shader once.
    EXPECT_EQ(device.compiles - before, 2);
    EXPECT_EQ(log.Count("^^^ while compiling broken.frag"), 1);

    // A file that cannot be read fails in preprocessing, and the log must name the shader that was
    // being built.
    EXPECT_FALSE(Build(cache, device, "gone"));
    EXPECT_EQ(log.Count("failed to preprocess shader `none.vert'"), 1);
    EXPECT_EQ(log.Count("^^^ while compiling none.vert"), 1);
    EXPECT_GE(log.Count("error: "), 1);
}

TEST(MaterialLink, ExpandsNamesLoadsUnitsAndFollowsLinks)
{
    GameFolder game;
    game.Write("plain.vert", "void main() {}\n");
    game.Write("plain.frag", "void main() {}\n");
    MaterialCache cache;
    ShaderDevice device;
    LogLines log;
    ASSERT_TRUE(Parse(cache, "texture sky_tex { procedural material sky_drawer width 4 height 4 }\n"
                             "material rock { vertex \"??.vert\" fragment \"plain.frag\" unit 0 \"??_d.png\" "
                             "unit 1 \"*depth\" unit 2 \"sky_tex\" shadow_material none "
                             "next_pass_material \"glow\" }\n"
                             "material glow { vertex \"plain.vert\" fragment \"plain.frag\" }\n"
                             "material lone { next_pass_material \"gone\" }\n"));
    // Created after parsing, so the shader file can only have been read during linking.
    game.Write("rock.vert", "void main() {}\n");
    MaterialLinkContext context{&device};
    Material* rock = Get(cache, "rock");
    // Succeeds although the shadow material is missing; that is merely logged and leaves the
    // pointer null.
    EXPECT_TRUE(cache.ResolveMaterial(&context, rock));
    EXPECT_STREQ(rock->vertexShader.CStr(), "rock.vert");
    EXPECT_STREQ(rock->unitTextureNames[0].CStr(), "rock_d.png");
    ASSERT_NE(rock->unitTextures[0].Get(), nullptr);
    EXPECT_STREQ(rock->unitTextures[0]->name.CStr(), "rock_d.png");
    EXPECT_TRUE(rock->unitTextures[0]->HasPendingUpload());
    // A name starting with a star, like "*depth", gets no texture object.
    EXPECT_EQ(rock->unitTextures[1].Get(), nullptr);
    // The procedural texture's material was made (from nothing) and linked first.
    Material* drawer = Get(cache, "sky_drawer");
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(drawer->resolved);
    EXPECT_NE(rock->programs[0].Get(), nullptr);
    EXPECT_EQ(rock->shadowMaterial, nullptr);
    EXPECT_EQ(log.Count("failed to find shadow map material for `rock'"), 1);
    EXPECT_EQ(rock->nextPassMaterial, Get(cache, "glow"));
    // Linking rock links its next pass too, without a call of its own for glow.
    EXPECT_TRUE(Get(cache, "glow")->resolved);
    // Linked once: a second call changes nothing.
    int32_t compiles = device.compiles;
    // An unchanged compile count shows that the resolved material is not built a second time.
    EXPECT_TRUE(cache.ResolveMaterial(&context, rock));
    EXPECT_EQ(device.compiles, compiles);

    EXPECT_TRUE(cache.ResolveMaterial(&context, Get(cache, "lone")));
    EXPECT_EQ(log.Count("failed to find next pass material for `lone'"), 1);
    // The texture loads' tasks never run here (no application): clearing
    // the cache abandons them instead of waiting.
    cache.Clear();
}

// In editor mode each material ends up with a preview texture, and shadow_material "none" is
// neither looked up nor logged, unlike in the test above.
TEST(MaterialLink, EditorPreviewTexturesAndNoShadowLookup)
{
    GameFolder game;
    MaterialCache cache;
    cache.SetEditorMode(true);
    ShaderDevice device;
    LogLines log;
    ASSERT_TRUE(Parse(cache, "material a { unit 0 \"rock.png\" shadow_material \"none\" }\n"
                             "material b { unit 0 \"*lightmap0\" unit 1 \"x.png\" }\n"
                             "material c { editor \"own.png\" editor_secondary \"second.png\" unit 0 \"y.png\" }\n"));
    MaterialLinkContext context{&device};
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(cache.ResolveMaterial(&context, Get(cache, name))) << name;
    // Without an editor entry the preview comes from unit 0, so a takes rock.png. For b that unit
    // is a star name, and x.png from unit 1 does not step in. An explicit entry wins, so c keeps
    // own.png over y.png.
    EXPECT_STREQ(Get(cache, "a")->editorTexture.CStr(), "rock.png");
    EXPECT_STREQ(Get(cache, "b")->editorTexture.CStr(), "");
    EXPECT_STREQ(Get(cache, "c")->editorTexture.CStr(), "own.png");
    // Every preview texture, the unnamed one included, is loading.
    for (const char* name : {"rock.png", "", "own.png", "second.png"}) {
        // Looks in the cache's name table directly, which shows that the previews were registered
        // as textures and not just stored as names.
        RefPtr<MatTexture>* texture = cache.textures.byName.FindValue(String::StringFromCStr(name));
        ASSERT_NE(texture, nullptr) << name;
        EXPECT_TRUE((*texture)->HasPendingUpload()) << name;
    }
    EXPECT_EQ(log.Count("failed to find shadow map material"), 0);
    EXPECT_EQ(Get(cache, "a")->shadowMaterial, nullptr);
    cache.Clear();
}
