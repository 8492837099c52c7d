// SyntaxThemeMaker: writes the syntax themes the project ships, one
// "<name>.stheme" file per named built-in theme, in the editor's own format.
//
//   SyntaxThemeMaker <output folder>
//
// The build target "syntax-themes" runs it into data/syntax_themes/. Exit
// code 0 when every theme was written, 1 on a failure, 2 for a wrong command
// line.
#include "Core/Core.h"
#include "Core/IO/File.h"
#include "Gui/CodeEdit/SyntaxTheme.h"
#include "tools/GeneratedFile.h"

#include <cstdio>
#include <string>

static bool WriteTheme(const SyntaxTheme& theme, const String& target)
{
    return WriteGeneratedFile(target, [&](File* output) { return theme.Save(output); });
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: SyntaxThemeMaker <output folder>\n");
        return 2;
    }
    Core::Init(nullptr);
    bool ok = true;
    for (int32_t index = 0; index < kNamedBuiltinThemeCount; index++) {
        SyntaxTheme theme;
        theme.InitBuiltin(index);
        std::string target = std::string(argv[1]) + "/" + theme.name.CStr() + ".stheme";
        ok = WriteTheme(theme, String::StringFromCStr(target.c_str())) && ok;
    }
    std::fflush(stdout);
    Core::Shutdown();
    return ok ? 0 : 1;
}
