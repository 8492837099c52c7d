// FontMaker: writes the GUI and code fonts the project ships (ShippedFonts.h) from
// the DejaVu TrueType files.
//
//   FontMaker <DejaVu font folder> <output folder>
//
// The build target "shipped-fonts" runs it on the system's DejaVu fonts
// into data/gui/Skin.default/Fonts/. Exit code 0 when every font was
// written, 1 on a failure, 2 for a wrong command line.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Image/ImageModule.h"
#include "tools/FontMaker/ShippedFonts.h"
#include "tools/GeneratedFile.h"

#include <cstdio>
#include <string>

static bool MakeFont(const ShippedFont& shipped, const String& source, const String& target)
{
    File input;
    if (!input.OpenWithMode(source, "rb")) {
        std::fprintf(stderr, "unable to open %s\n", source.CStr());
        return false;
    }
    Image::Font font;
    bool built = BuildShippedFont(input, shipped, font);
    input.Close();
    if (!built) {
        std::fprintf(stderr, "unable to build a font from %s\n", source.CStr());
        return false;
    }
    return WriteGeneratedFile(target, [&](File* output) { return font.Save(output, kShippedFontLevel); });
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: FontMaker <DejaVu font folder> <output folder>\n");
        return 2;
    }
    ImageInit();
    bool ok = true;
    for (const ShippedFont& shipped : kShippedFonts) {
        std::string source = std::string(argv[1]) + "/" + shipped.trueTypeFile;
        std::string target = std::string(argv[2]) + "/" + shipped.fontFile;
        ok = MakeFont(shipped, String::StringFromCStr(source.c_str()), String::StringFromCStr(target.c_str())) && ok;
    }
    std::fflush(stdout);
    ImageShutdown();
    return ok ? 0 : 1;
}
