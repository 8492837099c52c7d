// The lightmap atlases on Mesa: half-float pages as a bake leaves them are
// applied to the map and uploaded through the GL device; the texture levels
// read back must equal a numpy model of the shared-exponent and byte
// conversions, written from their definitions. Every half-float pattern
// appears in every channel, so the rounding is checked over the whole range.
#include "tests/Zembra2/Linux/MapViewGlHarness.h"

#include "Core/Base/Half.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderResources.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <sstream>

namespace {

// 256 x 256 texels: 65536, one for every half-float pattern.
constexpr int32_t kSide = 256;

using GetTexImageProc = void (*)(GLenum target, GLint level, GLenum format, GLenum type, void* pixels);

// Channel c of texel i on a page walks every 16-bit pattern once, each
// channel in its own order (odd multipliers are bijections modulo 2^16).
uint16_t Pattern(int32_t page, int32_t channel, int32_t i)
{
    static const uint32_t kMultiplier[3][3] = { { 1, 40503, 9973 }, { 25601, 3, 52711 }, { 62057, 7919, 1 } };
    return uint16_t(uint32_t(i) * kMultiplier[page][channel] + uint32_t(page * 4099 + channel * 17));
}

class LightmapAtlasGl : public MapViewGlTest {
protected:
    void SetUp() override { SetUpWindow(64, 64); }

    std::string RunModel(const std::string& input)
    {
        std::ifstream file(LIGHTMAP_ATLAS_MODEL);
        std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return OracleProcess::RunPythonOnInput("lightmap_atlas_model.py", script, input);
    }
};

} // namespace

TEST_P(LightmapAtlasGl, UploadedLayersMatchTheConversionModel)
{
    LightmapSettings settings;
    settings.basisCount = 3;
    LightmapBuilder builder(settings);
    std::vector<uint16_t> halves;
    for (int32_t base = 0; base < 3; base++) {
        AtlasPage& page = builder.atlasSets[base].pages[builder.atlasSets[base].pages.Add(AtlasPage())];
        ASSERT_TRUE(page.Reset(kSide, kSide, Image::HalfRgba{ 0, 0, 0, 0 }));
        for (int32_t i = 0; i < kSide * kSide; i++) {
            Image::HalfRgba& texel = page.texels.Row(i / kSide)[i % kSide];
            texel = { Pattern(base, 0, i), Pattern(base, 1, i), Pattern(base, 2, i), FloatToHalf(1.0f) };
            halves.insert(halves.end(), { texel.r, texel.g, texel.b, texel.a });
        }
    }
    map->ApplyLightmapBake(builder, true);
    ASSERT_EQ(map->lightmapBaseCount, 3);
    map->UploadLightmapAtlases(*device);
    ASSERT_EQ(g_gl.glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(map->lightmapTextures[1].Count(), 1);
    ASSERT_EQ(map->lightmapTextures[0][0].Get(), map->lightmapTextures[1][0].Get());

    auto getTexImage = reinterpret_cast<GetTexImageProc>(OpenGLWrapper::GetProcAddress("glGetTexImage"));
    ASSERT_NE(getTexImage, nullptr);
    g_gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Filled with a value no conversion gives, so a level never written shows.
    std::vector<float> layers(size_t(2) * kSide * kSide * 3, -1.0f);
    device->BindTexture(kTexture2DArray, 0, map->lightmapTextures[0][0].Get());
    getTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGB, GL_FLOAT, layers.data());
    std::vector<uint8_t> rg(size_t(kSide) * kSide * 2, 0x55);
    device->BindTexture(kTexture2D, 0, map->lightmapTextures[2][0].Get());
    getTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, rg.data());
    device->BindTexture(kTexture2D, 0, nullptr);
    ASSERT_EQ(g_gl.glGetError(), GLenum(GL_NO_ERROR));

    std::string halvesPath = OracleProcess::TempPath("atlas_halves.raw");
    std::string layersPath = OracleProcess::TempPath("atlas_layers.raw");
    std::string rgPath = OracleProcess::TempPath("atlas_rg.raw");
    ASSERT_TRUE(OracleProcess::WriteFile(halvesPath, halves.data(), halves.size() * 2));
    ASSERT_TRUE(OracleProcess::WriteFile(layersPath, layers.data(), layers.size() * 4));
    ASSERT_TRUE(OracleProcess::WriteFile(rgPath, rg.data(), rg.size()));
    std::ostringstream input;
    input << "size " << kSide << " " << kSide << "\nhalves " << halvesPath << "\nlayers " << layersPath << "\nrg "
          << rgPath << "\n";
    EXPECT_EQ(RunModel(input.str()), "ok\n");
    for (const std::string& path : { halvesPath, layersPath, rgPath })
        std::remove(path.c_str());
}

INSTANTIATE_DEVICE_TESTS(LightmapAtlasGl);
