// libFuzzer entry of the script compiler: each input is a source compiled
// behind the prelude in the VM mode its first byte picks (0 JIT, 1 release,
// 2 debug), the way the engine's start-up and Lintrel's code assistance
// compile whatever text a script holds.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptModule.h"

#include <cstddef>
#include <cstdint>

namespace {

VmJit* MakeJit() { return new VmJitX86(); }

// Messages are expected: most inputs are not valid sources.
struct Quiet {
    static void Error(Quiet*, const String&, const SourcePosition&) {}
    static void Warning(Quiet*, const String&, const SourcePosition&, int32_t) {}
};
Quiet quiet;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    ScriptModule::SetJitFactory(&MakeJit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18))
        return 0;
    RefPtr<ScriptModule> module(new ScriptModule(data[0] % 3));
    module->onError.Bind(&quiet, &Quiet::Error);
    module->onWarning.Bind(&quiet, &Quiet::Warning);
    MemoryStream source(data + 1, int32_t(size - 1));
    if (module->AddSource(source, String::StringFromCStr("fuzz.orl")))
        module->Compile(0);
    return 0;
}
