// The material data the game folder ships: the materials parse, every
// material the sample models name is defined (by their writer's file), every
// material the sample particle effects name is defined over a shipped
// texture that its generator draws, the
// missing-texture image is its generator's output and loads as the
// fallback, and the rock image's mip chain matches a numpy box filter in
// gamma 2.2; the preprocessed shaders pass the offline GLSL compiler.
#include "engine/resources/MaterialCache.h"

#include "Image/TexImage.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Engine;

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

class InGameFolder {
public:
    InGameFolder() : previous(std::filesystem::current_path()) { std::filesystem::current_path(GAME_DATA_DIR); }
    ~InGameFolder() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

// The shipped material files, in the order the editor loads them.
void LoadShippedMaterials(MaterialCache& cache)
{
    for (const char* file : {"materials/default.mat", "materials/models.mat", "materials/particles.mat"})
        ASSERT_TRUE(cache.LoadFile(S(file))) << file;
}

// Adds the names a definition file gives after `material "`.
void AddNamedMaterials(const std::string& path, std::vector<std::string>& names)
{
    std::vector<unsigned char> bytes = ReadFile(path);
    std::string text(bytes.begin(), bytes.end());
    const std::string key = "material \"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t begin = at + key.size();
        names.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
}

// Reads one image the way a material texture does, from the game folder.
void LoadImage(const char* name, TextureLoadRecord& record)
{
    InGameFolder game;
    MatTexture texture;
    texture.name = String::StringFromCStr(name);
    EXPECT_TRUE(texture.LoadTexFile(record, -1)) << name;
}

// Keeps the text the device is given and accepts it.
class KeptShader : public RenderShader {
public:
    explicit KeptShader(int32_t kind) : RenderShader(kind) {}
    bool SetSource(const char* begin, const char* end) override
    {
        source.assign(begin, end);
        return true;
    }
    bool Compile() override { return true; }
    std::string source;
};

class KeepingDevice : public RecordingDevice {
public:
    RenderShader* CreateShader(int32_t kind) override
    {
        KeptShader* shader = new KeptShader(kind);
        shaders.push_back(RefPtr<KeptShader>(shader));
        return shader;
    }
    RenderProgram* CreateProgram() override { return new FakeProgram("program"); }
    std::vector<RefPtr<KeptShader>> shaders;
};

// Each level made from the one before it: 2 x 2 pixels averaged in linear
// light (bytes / 255 to the power 2.2), back to gamma 2.2, rounded. Prints,
// per level, the largest byte difference from the level read in.
const char kBoxFilterModel[] = R"(
import sys
import numpy as np
data = np.fromfile(sys.argv[1], dtype=np.uint8)
pos, levels = 0, []
while pos < len(data):
    w, h = int(data[pos:pos + 4].view('<u4')[0]), int(data[pos + 4:pos + 8].view('<u4')[0])
    pos += 8
    levels.append(data[pos:pos + w * h * 4].reshape(h, w, 4).astype(np.float64))
    pos += w * h * 4
out = []
for above, level in zip(levels, levels[1:]):
    h, w = level.shape[:2]
    linear = (above / 255.0) ** 2.2
    mean = linear.reshape(h, 2, w, 2, 4).mean(axis=(1, 3))
    expected = np.floor(mean ** (1 / 2.2) * 255 + 0.5)
    out.append(str(int(np.abs(expected - level).max())))
print(' '.join(out))
)";

} // namespace

TEST(MaterialShippedData, MaterialsParseAndNameTheirFiles)
{
    InGameFolder game;
    MaterialCache cache;
    LoadShippedMaterials(cache);
    for (const char* name : {"*missing_material", "*missing_model_material", "rock", "uv_gradient_draw",
                             "uv_gradient_surface", "models/crate/wood", "models/tube/skin"}) {
        Material* material = cache.FindMaterialExact(S(name));
        ASSERT_NE(material, nullptr) << name;
        for (const String* shader : {&material->vertexShader, &material->fragmentShader})
            EXPECT_TRUE(std::filesystem::exists(std::string("shaders/") + shader->CStr())) << name;
    }
    MatTexture* gradient = cache.textures.Find(S("uv_gradient"));
    ASSERT_NE(gradient, nullptr);
    EXPECT_TRUE(gradient->procedural);
    EXPECT_EQ(gradient->refreshRate, 0);
    EXPECT_STREQ(gradient->materialName.CStr(), "uv_gradient_draw");
}

// The slots of the sample models and the materials their definitions name
// (an import override, the billboard) are all defined, so none of them
// falls back to the missing look; the shipped file is the writer's.
TEST(MaterialShippedData, SampleModelMaterialsAreDefined)
{
    InGameFolder game;
    MaterialCache cache;
    LoadShippedMaterials(cache);
    std::vector<std::string> names;
    for (const char* file : {"crate.mdl", "tube.mdl", "panel.mdl"}) {
        RefPtr<ModelFile> model(new ModelFile());
        ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath(file)))) << file;
        for (const ModelMaterialSlot& slot : model->materials)
            names.push_back(slot.name.CStr());
    }
    AddNamedMaterials(SampleModelPath("samples.mdef"), names);
    EXPECT_EQ(names.size(), 6u);
    for (const std::string& name : names) {
        Material* material = cache.FindMaterialExact(S(name.c_str()));
        ASSERT_NE(material, nullptr) << name;
        EXPECT_STREQ(material->vertexShader.CStr(), "model.vert") << name;
    }

    TempFolder folder;
    std::string output = OracleProcess::Run(std::string(PYTHON3) + " " + SampleWriterPath() + " " +
                                            folder.Path("models") + " && echo written");
    ASSERT_EQ(output, "written\n");
    EXPECT_EQ(ReadFile(folder.Path("materials/models.mat")), ReadFile("materials/models.mat"));
}

// Every emitter of the shipped particle effects names a material of its own
// (one missing falls back to the map surfaces' look: an opaque dark quad);
// each draws through the textured vertex shader with a texture the game
// ships, which is what its generator draws. The crate's board texture is
// likewise the sample writer's.
TEST(MaterialShippedData, ParticleMaterialsAreDefinedOverGeneratedTextures)
{
    InGameFolder game;
    MaterialCache cache;
    LoadShippedMaterials(cache);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("particles"))
        AddNamedMaterials(entry.path().string(), names);
    EXPECT_GE(names.size(), 8u);
    for (const std::string& name : names) {
        Material* material = cache.FindMaterialExact(S(name.c_str()));
        ASSERT_NE(material, nullptr) << name;
        EXPECT_STREQ(material->vertexShader.CStr(), "textured.vert") << name;
        EXPECT_NE(material->blend, 0) << name;
        EXPECT_TRUE(material->unitSrgbMask & 1u) << name;
        EXPECT_TRUE(std::filesystem::exists(std::string("textures/") + material->unitTextureNames[0].CStr())) << name;
    }

    TempFolder folder;
    std::string check = std::string(PYTHON3) + " " + GAME_DATA_DIR + "/../tools/make-particle-textures.py " +
                        folder.Path("particles") + " && " + PYTHON3 + " " + SampleWriterPath() + " " +
                        folder.Path("models") + " && " + PYTHON3 + R"( -c "
import sys
import numpy
from PIL import Image
pairs = [('particles/' + n, 'particles/' + n) for n in ('flame.png', 'smoke.png', 'glow.png')]
pairs.append(('textures/models/crate.png', 'models/crate.png'))
for made, shipped in pairs:
    a = numpy.asarray(Image.open(sys.argv[1] + '/' + made))
    b = numpy.asarray(Image.open('textures/' + shipped))
    print(shipped, 'same' if a.shape == b.shape and (a == b).all() else 'differs')
" )" + folder.Path("");
    EXPECT_EQ(OracleProcess::Run(check), "particles/flame.png same\nparticles/smoke.png same\nparticles/glow.png same\n"
                                         "models/crate.png same\n");
}

// Every shipped material's shaders, as the preprocessor hands them to the
// device, pass the offline GLSL compiler.
TEST(MaterialShippedData, PreprocessedShadersPassTheOfflineCompiler)
{
    KeepingDevice device;
    {
        InGameFolder game;
        MaterialCache cache;
        LoadShippedMaterials(cache);
        for (int32_t i = 0; i < cache.materials.Count(); i++) {
            Material* material = cache.materials.ValueAt(i).Get();
            EXPECT_TRUE(cache.BuildProgram(&device, material, 0, material->defines)) << material->name.CStr();
        }
    }
    ASSERT_GE(device.shaders.size(), 3u);
    std::string files;
    for (size_t i = 0; i < device.shaders.size(); i++) {
        const KeptShader& shader = *device.shaders[i];
        std::string path = OracleProcess::TempPath("shader" + std::to_string(i) +
                                                   (shader.kind == MatShader::kVertex ? ".vert" : ".frag"));
        ASSERT_TRUE(OracleProcess::WriteFile(path, shader.source.data(), shader.source.size()));
        files += " " + path;
    }
    std::string output = OracleProcess::Run("glslangValidator" + files + " && echo accepted");
    EXPECT_NE(output.find("accepted"), std::string::npos) << output;
    OracleProcess::Run("rm -f" + files);
}

TEST(MaterialShippedData, MissingTextureIsCrestlesAndStandsIn)
{
    // The generator's PNG through Crestle gives the shipped file byte for byte.
    std::string png = OracleProcess::TempPath("missing_texture.png");
    std::string made = OracleProcess::TempPath("missing_texture.tex");
    OracleProcess::Run(std::string(PYTHON3) + " " + GAME_DATA_DIR + "/../tools/make-missing-texture.py " + png);
    OracleProcess::Run(std::string(CRESTLE_PATH) + " -f " + png + " " + made);
    std::vector<unsigned char> generated = OracleProcess::ReadFile(made);
    std::remove(png.c_str());
    std::remove(made.c_str());
    std::vector<unsigned char> shipped =
        OracleProcess::ReadFile(std::string(GAME_DATA_DIR) + "/textures/missing_material/missing_texture.tex");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, shipped);

    // An image that does not open reads it instead: 64 x 64, DXT1, 7 levels.
    TextureLoadRecord record;
    LoadImage("no_such_image.png", record);
    EXPECT_EQ(record.kind, TextureLoadRecord::kTex);
    EXPECT_EQ(record.header.width, 64u);
    EXPECT_EQ(record.header.format, uint32_t(kTexDxt1));
    ASSERT_EQ(record.levelData.count, 7);
    EXPECT_EQ(record.levelData[0].count, 16 * 16 * 8);
}

TEST(MaterialShippedData, RockMipChainIsAGammaBoxFilter)
{
    TextureLoadRecord record;
    LoadImage("rock01.png", record);
    ASSERT_EQ(record.kind, TextureLoadRecord::kPlain);
    ASSERT_EQ(record.levels.count, 9); // 256 down to 1
    std::string bytes;
    for (const Image::Bitmap& level : record.levels) {
        uint32_t size[2] = {uint32_t(level.width), uint32_t(level.height)};
        bytes.append(reinterpret_cast<const char*>(size), 8);
        for (int32_t y = 0; y < level.height; y++)
            bytes.append(reinterpret_cast<const char*>(level.Row(y)), size_t(level.width) * 4);
    }
    std::string result = OracleProcess::RunPythonOnInput("mip_box_filter.py", kBoxFilterModel, bytes);
    EXPECT_EQ(result, "0 0 0 0 0 0 0 0\n");
}
