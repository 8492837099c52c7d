// The module compiling real sources: the prelude parses and resolves in every
// VM mode, and a small program behind it runs through the main context.
#include "Core/IO/MemoryStream.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptModule.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <string>
#include <vector>

namespace {

VmJit* MakeJit() { return new VmJitX86(); }

struct JitInstalled {
    JitInstalled() { ScriptModule::SetJitFactory(&MakeJit); }
    ~JitInstalled() { ScriptModule::SetJitFactory(nullptr); }
};

struct Diagnostics {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    static void Error(Diagnostics* d, const String& message, const SourcePosition& at)
    {
        d->errors.push_back(std::string(message.CStr()) + " at " + std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    static void Warning(Diagnostics* d, const String& message, const SourcePosition& at, int32_t)
    {
        d->warnings.push_back(std::string(message.CStr()) + " at " + std::to_string(at.line));
    }
    std::string First() const { return errors.empty() ? std::string() : errors[0]; }
};

class ScriptModuleCompileTest : public ScriptVmTest {
protected:
    RefPtr<ScriptModule> Make(int32_t mode)
    {
        RefPtr<ScriptModule> module(new ScriptModule(mode));
        module->onError.Bind(&log, &Diagnostics::Error);
        module->onWarning.Bind(&log, &Diagnostics::Warning);
        return module;
    }

    bool Add(ScriptModule* module, const char* text)
    {
        MemoryStream stream(text, int32_t(strlen(text)));
        return module->AddSource(stream, String::StringFromCStr("test.orl"));
    }

    Diagnostics log;
};

TEST_F(ScriptModuleCompileTest, PreludeResolvesInEveryMode)
{
    JitInstalled jit;
    for (int32_t mode : {0, 1, 2, 3}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        EXPECT_TRUE(module->Compile(ScriptModule::kResolveOnly | ScriptModule::kKeepCompiler)) << mode << " " << log.First();
    }
}

TEST_F(ScriptModuleCompileTest, PreludeGeneratesInEveryMode)
{
    JitInstalled jit;
    for (int32_t mode : {0, 1, 2, 3}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        EXPECT_TRUE(module->Compile(0)) << mode << " " << log.First();
    }
}

TEST_F(ScriptModuleCompileTest, MainRuns)
{
    JitInstalled jit;
    for (int32_t mode : {1, 2, 0}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        ASSERT_TRUE(Add(module.Get(), "int result;\nvoid main() { int s = 0; for (int i = 1; i <= 10; i++) s += i * i; result = s + (DEBUG ? 1000 : 0); }\n"));
        ASSERT_TRUE(module->Compile(0)) << mode << " " << log.First();
        EXPECT_EQ(module->GetMainContext()->Call(String::StringFromCStr("main")), 0) << mode;
        const int32_t* result = static_cast<const int32_t*>(module->FindGlobalAddress(String::StringFromCStr("result")));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(*result, mode >= 2 ? 1385 : 385) << mode;
    }
}

} // namespace
