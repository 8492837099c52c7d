// Support of the text renderer's tests: a recording device that also makes
// fake shaders, programs and textures (so Font::Init runs without OpenGL),
// and glyph sources built from DejaVu Sans by TextLayoutModel.py, the
// Python model that also predicts widths and pictures.
#pragma once

#include "Image/Bitmap.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

class FakeShader : public RenderShader {
public:
    FakeShader(int32_t shaderKind, bool compilesIn) : RenderShader(shaderKind), compiles(compilesIn) {}
    bool SetSource(const char*, const char*) override { return true; }
    bool Compile() override { return compiles; }
    bool compiles;
};

// Programs and textures are labelled "program1", "texture1", ... in order of
// creation; every program knows the font's uniform names at the locations
// of kFontUniforms.
static const char* const kFontUniforms[] = { "proj", "tex", "mv", "textColor", "outlineColor", "msOfs", "sdfOfs" };

class FontTestDevice : public RecordingDevice {
public:
    int32_t programs = 0, textures = 0;
    bool shadersCompile = true;
    bool texturesMade = true;
    // The quad table as the font uploaded it.
    std::vector<FontQuadVertex> uploadedQuads;

    RenderShader* CreateShader(int32_t kind) override
    {
        Note("CreateShader", kind);
        RenderShader* shader = new FakeShader(kind, shadersCompile);
        shader->SetPath(String::StringFromCStr(kind == 0 ? "vs" : "fs"));
        registry->Register(shader);
        return shader;
    }
    RenderProgram* CreateProgram() override
    {
        std::string label = "program" + std::to_string(++programs);
        FakeProgram* program = new FakeProgram(label.c_str());
        for (int32_t i = 0; i < int32_t(sizeof kFontUniforms / sizeof kFontUniforms[0]); i++)
            program->locations[kFontUniforms[i]] = i;
        registry->Register(program);
        return program;
    }
    RenderTexture* CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format, int32_t depth) override
    {
        Note("CreateTexture", kind, width, height, format, depth);
        if (!texturesMade)
            return nullptr;
        std::string label = "texture" + std::to_string(++textures);
        RenderTexture* texture = new FakeTexture(label.c_str(), kind);
        registry->Register(texture);
        return texture;
    }
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        Note("SetVertexBufferData", first, count);
        if (data && count > 0 && count % 4 == 0 && uploadedQuads.empty()) {
            const FontQuadVertex* quads = static_cast<const FontQuadVertex*>(data);
            uploadedQuads.assign(quads, quads + count);
        }
        return true;
    }
};

// The Python model, run on an input whose first line names the mode.
inline std::string RunTextModel(const std::string& input)
{
    std::vector<unsigned char> script = OracleProcess::ReadFile(TEXT_LAYOUT_MODEL);
    return OracleProcess::RunPythonOnInput("text_layout_model.py", std::string(script.begin(), script.end()), input);
}

inline std::string HexText(const std::string& text)
{
    return OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return bytes;
}

// DejaVu Sans at the pixel size as the model builds it: Pillow's glyph
// images and integer advances, fontTools' kerning pairs, one page whose
// alpha is the coverage (or, for a distance-field source, the distance).
inline bool LoadDejaVuSource(int32_t pixelSize, bool distanceField, Image::Font& font)
{
    std::istringstream in(RunTextModel("font " + std::to_string(pixelSize) + (distanceField ? " 1\n" : " 0\n")));
    std::string tag;
    int32_t width = 0, height = 0;
    while (in >> tag) {
        if (tag == "font") {
            int32_t lineHeight, first, last, df;
            in >> width >> height >> lineHeight >> first >> last >> df;
            if (!font.Reset(width, height, lineHeight, first, last))
                return false;
            font.SetFlags(df ? Image::Font::FlagDistanceField : 0);
        } else if (tag == "g") {
            Image::FontGlyph g = {};
            int32_t advance, offsetX, offsetY;
            in >> g.code >> advance >> offsetX >> offsetY >> g.x >> g.y >> g.width >> g.height >> g.page;
            g.advance = float(advance);
            g.offsetX = float(offsetX);
            g.offsetY = float(offsetY);
            if (!font.SetGlyph(g))
                return false;
        } else if (tag == "k") {
            int32_t first, second;
            std::string value;
            in >> first >> second >> value;
            font.SetKerning(first, second, std::strtof(value.c_str(), nullptr));
        } else if (tag == "page") {
            std::string hex;
            in >> hex;
            std::vector<uint8_t> alpha = FromHex(hex);
            if (int64_t(alpha.size()) != int64_t(width) * height)
                return false;
            Image::Bitmap page(width, height);
            for (int32_t y = 0; y < height; y++)
                for (int32_t x = 0; x < width; x++)
                    page.Row(y)[x] = uint32_t(alpha[size_t(y) * width + x]) << 24 | 0xFFFFFFu;
            font.AddPage(page);
        }
    }
    return font.GetPageCount() == 1;
}

// A frame read back from the device against the picture mode's output of the
// model ("rgb HEX" and "skip HEX"): every pixel the model does not mark as
// skipped must match within one step per channel (blending may round
// differently); the first few that do not are reported as failures.
struct PictureComparison {
    bool modelGavePicture = false;
    int32_t mismatches = 0;
    int32_t skipped = 0;
    int32_t inked = 0;  // compared pixels whose model colour is not the background
};

inline PictureComparison CompareWithModelPicture(const Image::Bitmap& frame, const std::string& modelOutput,
                                                 int32_t width, int32_t height, const uint8_t background[3])
{
    PictureComparison out;
    std::istringstream model(modelOutput);
    std::string tag, rgbHex, skipHex;
    model >> tag >> rgbHex >> tag >> skipHex;
    std::vector<uint8_t> rgb = FromHex(rgbHex), skip = FromHex(skipHex);
    if (rgb.size() != size_t(width) * size_t(height) * 3 || skip.size() != size_t(width) * size_t(height))
        return out;
    out.modelGavePicture = true;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            size_t i = size_t(y) * size_t(width) + size_t(x);
            if (skip[i]) {
                out.skipped++;
                continue;
            }
            out.inked += rgb[i * 3] != background[0] || rgb[i * 3 + 1] != background[1] || rgb[i * 3 + 2] != background[2];
            uint32_t pixel = frame.Row(y)[x];
            int32_t got[3] = { int32_t(pixel >> 16 & 255), int32_t(pixel >> 8 & 255), int32_t(pixel & 255) };
            bool near = true;
            for (int32_t c = 0; c < 3; c++)
                near = near && std::abs(got[c] - int32_t(rgb[i * 3 + c])) <= 1;
            if (!near && ++out.mismatches <= 8)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << got[0] << " " << got[1] << " " << got[2]
                              << ", the model has " << int(rgb[i * 3]) << " " << int(rgb[i * 3 + 1]) << " "
                              << int(rgb[i * 3 + 2]);
        }
    }
    return out;
}
