// The six GUI shader texts, as written and as adapted for a 3.2 core
// context, through glslangValidator: both forms must compile.
#include "Gui/GuiShaders.h"
#include "Render/OpenGLWrapper.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(GuiShaderTexts, CompileAsWrittenAndAdapted)
{
    // The assertion ends the test, so a missing tool gives one clear message and not a failure for
    // every text.
    ASSERT_EQ(std::system("command -v glslangValidator > /dev/null"), 0) << "glslang-tools is not installed";
    struct Text {
        const char* name;
        const char* source;
        // Chooses the adapter and the file extension; glslangValidator takes the shader stage from
        // .vert or .frag.
        bool vertex;
    };
    const Text texts[] = {
        {"color", GuiShaders::kColorVertex, true},          {"color", GuiShaders::kColorFragment, false},
        {"textured", GuiShaders::kTexturedVertex, true},    {"textured", GuiShaders::kTexturedFragment, false},
        {"alphatest", GuiShaders::kAlphaTestFragment, false}, {"greyscale", GuiShaders::kGreyscaleFragment, false},
    };
    TempFolder folder;
    for (int32_t core = 0; core < 2; core++) {
        // The first round sets version 2.1, the second 3.2. Six texts in two rounds make twelve
        // compilations.
        OpenGLWrapper::SetGLVersion(core ? 3 : 2, core ? 2 : 1);
        for (const Text& t : texts) {
            String source = String::StringFromCStr(t.source);
            String text = t.vertex ? OpenGLWrapper::AdaptVertexShader(source) : OpenGLWrapper::AdaptFragmentShader(source);
            // Only the 3.2 round may put the version line in front, which shows that the adapters
            // followed the version set above.
            EXPECT_EQ(text.StartsWithCStr("#version 140"), core == 1) << t.name;
            const std::string path = folder.Path(std::string(t.name) + (core ? "_core" : "") + (t.vertex ? ".vert" : ".frag"));
            ASSERT_TRUE(TempFolder::WriteText(path, text.CStr()));
            const std::string command = "glslangValidator " + path + " > /dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0) << path << "\n" << text.CStr();
        }
    }
    // The version is shared state, so it is left at 2.1 for tests that run later in this process.
    OpenGLWrapper::SetGLVersion(2, 1);
}
