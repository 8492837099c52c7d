// FontMaker: writes the GUI and code fonts the project ships (ShippedFonts.h) from
// the DejaVu TrueType files, and the 2D canvas's sample distance-field font.
//
//   FontMaker <DejaVu font folder> <output folder> [<sample font folder>]
//
// The build target "shipped-fonts" runs it on the system's DejaVu fonts
// into data/gui/Skin.default/Fonts/ and data/fonts/. Exit code 0 when every
// font was written, 1 on a failure, 2 for a wrong command line.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Image/ImageModule.h"
#include "tools/FontMaker/ShippedFonts.h"
#include "tools/GeneratedFile.h"

#include <cstdio>
#include <string>

using FontRecipe = bool (*)(Stream& trueType, Image::Font& font, const ShippedFont* shipped);

static bool MakeFont(FontRecipe recipe, const ShippedFont* shipped, const std::string& sourcePath,
                     const std::string& targetPath)
{
    String source = String::StringFromCStr(sourcePath.c_str());
    String target = String::StringFromCStr(targetPath.c_str());
    File input;
    if (!input.OpenWithMode(source, "rb")) {
        std::fprintf(stderr, "unable to open %s\n", source.CStr());
        return false;
    }
    Image::Font font;
    bool built = recipe(input, font, shipped);
    input.Close();
    if (!built) {
        std::fprintf(stderr, "unable to build a font from %s\n", source.CStr());
        return false;
    }
    return WriteGeneratedFile(target, [&](File* output) { return font.Save(output, kShippedFontLevel); });
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: FontMaker <DejaVu font folder> <output folder> [<sample font folder>]\n");
        return 2;
    }
    ImageInit();
    bool ok = true;
    FontRecipe shippedRecipe = [](Stream& trueType, Image::Font& font, const ShippedFont* shipped) {
        return BuildShippedFont(trueType, *shipped, font);
    };
    for (const ShippedFont& shipped : kShippedFonts) {
        std::string source = std::string(argv[1]) + "/" + shipped.trueTypeFile;
        std::string target = std::string(argv[2]) + "/" + shipped.fontFile;
        ok = MakeFont(shippedRecipe, &shipped, source, target) && ok;
    }
    if (argc == 4) {
        FontRecipe sampleRecipe = [](Stream& trueType, Image::Font& font, const ShippedFont*) {
            return BuildSampleSdfFont(trueType, font);
        };
        std::string source = std::string(argv[1]) + "/" + kSampleSdfTrueTypeFile;
        std::string target = std::string(argv[3]) + "/" + kSampleSdfFontFile;
        ok = MakeFont(sampleRecipe, nullptr, source, target) && ok;
    }
    std::fflush(stdout);
    ImageShutdown();
    return ok ? 0 : 1;
}
