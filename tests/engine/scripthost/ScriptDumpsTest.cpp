// Script debug dumps: the JIT image and its function list in the current
// folder, the type and bytecode listings in the log.
#include "Core/IO/FileSystem.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmJit.h"
#include "tests/engine/scripthost/EngineTestGame.h"

#include <cstdio>
#include <regex>

namespace {

// Runs the engine with the current folder in a fresh temporary folder.
class ScriptDumpsTest : public ::testing::Test {
protected:
    // The folder is changed before any test calls Start, because the engine writes its dump files
    // to the current folder.
    void SetUp() override
    {
        // Taken before chdir; afterwards the current folder would be the temporary one and
        // TearDown could not find its way back.
        saved = GetCurrentFolder().CStr();
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        game.AddScript("globals.script", kGlobalsScript);
        game.AddScript("f.script", "int Twice(int x) { return x * 2; }\nint Thrice(int x) { return x * 3; }\n");
    }
    // The engine stops while its folder is still current, and the process leaves that folder
    // before work is destroyed.
    void TearDown() override
    {
        game.Stop();
        EXPECT_EQ(chdir(saved.c_str()), 0);
    }

    // Declared before game so that it is destroyed after it.
    TempFolder work;
    EngineTestGame game;
    std::string saved;
};

// Drops the 14 characters of the log's "hh:mm:ss.000  " time. A shorter line comes back whole,
// since substr throws when it starts past the end.
std::string Text(const std::string& line) { return line.size() >= 14 ? line.substr(14) : line; }

} // namespace

TEST_F(ScriptDumpsTest, JitImageAndFunctionList)
{
    game.Set("script_vm", "jit");
    game.Set("script_dump_jit", "1");
    game.Start();
    ASSERT_TRUE(GetScriptsCompiled());
    ScriptModule& module = *GetEngineRoot()->module;
    void* code = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(module.GetJitCode(&code, &size));
    std::string image = TempFolder::ReadText(work.Path("Gantry.jit"));
    // The size is an ASSERT because the memcmp below reads that many bytes from the image.
    ASSERT_EQ(image.size(), size_t(size));
    EXPECT_EQ(memcmp(image.data(), code, size_t(size)), 0);

    std::string expected;
    const ScriptProgram& program = *module.Program();
    for (int32_t i = 0; i < program.functions.Count(); i++) {
        int32_t entry = program.functions.ValueAt(i).entry;
        // An entry is a bytecode position; the JIT position is the machine address less the start
        // of the image. With the image at 0x1000 and the function at 0x1040 the line ends in
        // 00000040, and without machine code in 00000000.
        void* machine = module.Jit()->CodeAddress(entry);
        char line[512];
        snprintf(line, sizeof line, "%s => PC %08x (JIT PC %08x)\n", program.functions.KeyAt(i).CStr(), uint32_t(entry),
                 machine ? uint32_t(reinterpret_cast<uintptr_t>(machine) - reinterpret_cast<uintptr_t>(code)) : 0u);
        expected += line;
    }
    std::string list = TempFolder::ReadText(work.Path("Gantry.jit_func"));
    EXPECT_EQ(list, expected);
    EXPECT_NE(list.find("Twice"), std::string::npos);
    EXPECT_TRUE(std::regex_search(list, std::regex("Thrice[^\n]* => PC [0-9a-f]{8} \\(JIT PC [0-9a-f]{8}\\)\n")));
}

TEST_F(ScriptDumpsTest, NoJitFilesInTheInterpreterModes)
{
    game.Set("script_vm", "release");
    // The dump is asked for here too, so the absent files are owed to the VM mode and not to the
    // setting.
    game.Set("script_dump_jit", "1");
    game.Start();
    ASSERT_TRUE(GetScriptsCompiled());
    EXPECT_FALSE(TempFolder::Exists(work.Path("Gantry.jit")));
    EXPECT_FALSE(TempFolder::Exists(work.Path("Gantry.jit_func")));
}

TEST_F(ScriptDumpsTest, TypeAndBytecodeListings)
{
    game.Set("script_show_types", "1");
    game.Set("script_show_bytecode", "1");
    game.Start();
    ASSERT_TRUE(GetScriptsCompiled());
    ScriptModule& module = *GetEngineRoot()->module;
    EXPECT_EQ(game.log->Count("type: "), module.GetTypes()->Count());
    std::vector<std::string> lines = game.LinesFrom("script bytecode:");
    // The 3 are the heading, the rule and the empty closing line. A program of 10 instructions
    // needs 13 lines: instructions at 2 to 11, the empty one at 12.
    ASSERT_GE(lines.size(), size_t(module.GetCodeSize()) + 3);
    EXPECT_EQ(Text(lines[0]), "\nscript bytecode:");
    EXPECT_EQ(Text(lines[1]), "----------------");
    for (int32_t i = 0; i < module.GetCodeSize(); i++)
        EXPECT_EQ(Text(lines[2 + i]), module.Disassemble(i).CStr()) << i;
    EXPECT_EQ(Text(lines[2 + module.GetCodeSize()]), "");
}
