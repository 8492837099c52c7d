/*
 * Writes out what a compile has produced: the JIT image and its function list as files, types and
 * bytecode as log lines. WriteScriptDumps tests three independent settings and reads everything
 * from the module passed in, so the output shows that module as it stands at the call.
 */
#include "engine/scripthost/ScriptDumps.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Text/StringBuilder.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/VmJit.h"

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern IntCVar cv_script_dump_jit;
extern IntCVar cv_script_show_types;
extern IntCVar cv_script_show_bytecode;

static void WriteFile(const char* name, const void* bytes, int32_t size)
{
    File file;
    if (!file.Create(String::StringFromCStr(name), 0))
        return;
    int32_t written = 0;
    file.Write(bytes, size, written);
    file.Close();
}

// The JIT PC is the distance from the start of the image, which makes it an offset into the dumped
// image file. Machine code at 0x5340 in an image starting at 0x5000 is listed as 00000340. A
// function without machine code gets 0, as does one that starts the image.
static String FunctionList(ScriptModule& module, uintptr_t imageStart)
{
    StringBuilder text;
    const ScriptProgram* program = module.Program();
    for (int32_t i = 0; i < program->functions.Count(); i++) {
        const FunctionRecord& function = program->functions.ValueAt(i);
        void* machine = module.Jit() ? module.Jit()->CodeAddress(function.entry) : nullptr;
        // Both addresses are cut to 32 bits first; unsigned wraparound still gives the right
        // distance while the image is smaller than 4 GB.
        uint32_t offset = machine ? uint32_t(reinterpret_cast<uintptr_t>(machine)) - uint32_t(imageStart) : 0;
        text.AppendFormat("%s => PC %08x (JIT PC %08x)\n", program->functions.KeyAt(i).CStr(), uint32_t(function.entry),
                          offset);
    }
    return text.ToString();
}

static void DumpJit(ScriptModule& module)
{
    void* code = nullptr;
    int32_t size = 0;
    // Tested before either file is created, so without machine code the files of an earlier run
    // stay untouched.
    if (!module.Program() || !module.GetJitCode(&code, &size) || !code)
        return;
    WriteFile("Gantry.jit", code, size);
    String list = FunctionList(module, reinterpret_cast<uintptr_t>(code));
    WriteFile("Gantry.jit_func", list.CStr(), list.Length());
}

static void ShowTypes(ScriptModule& module)
{
    const Array<DataType*>* types = module.GetTypes();
    if (!types)
        return;
    for (const DataType* type : *types)
        Log::Printf("type: %s size: %d align: %d", type->ToString().CStr(), type->size, type->alignment);
}

static void ShowBytecode(ScriptModule& module)
{
    Log::Printf("\nscript bytecode:");
    Log::Printf("----------------");
    for (int32_t position = 0; position < module.GetCodeSize(); position++)
        Log::Printf("%s", module.Disassemble(position).CStr());
    Log::Printf("%s", "");
}

void WriteScriptDumps(ScriptModule& module)
{
    if (cv_script_dump_jit.value != 0)
        DumpJit(module);
    if (cv_script_show_types.value != 0)
        ShowTypes(module);
    if (cv_script_show_bytecode.value != 0)
        ShowBytecode(module);
}
