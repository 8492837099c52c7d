#include "engine/scripthost/ScriptReferences.h"

#include "engine/scripthost/ActorScript.h"
#include "engine/scripthost/EngineRoot.h"
#include "script/vm/VmJit.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptObject.h"

namespace ScriptReferenceLookup {

static StringView ViewOf(const String& text)
{
    return StringView::StringViewChars(text.CStr(), text.Length());
}

String FunctionNameAt(EngineRoot& root, const void* address)
{
    return root.module && address ? root.module->GetFunctionNameAt(address) : String();
}

// An object's script table follows its native one, as in every object
// header; its class comes from the table's header.
static const DataType* ScriptClassOf(void* object)
{
    const uint64_t* table = ObjectHeader(object)->scriptTable;
    return static_cast<const DataType*>(ActorScript::ObjectScriptClass(reinterpret_cast<void* const*>(table)));
}

// The method's key as classes list it: minus the virtual slot, or the
// entry position of its code (JIT code turned back into its position); 0
// for a word that names neither.
static int64_t MethodKey(const ScriptModule& module, uint64_t function)
{
    if (function & 1)
        return -int64_t(function / 4);
    const ScriptProgram* program = module.Program();
    if (!program)
        return 0;
    int64_t position;
    if (VmJit* jit = module.Jit())
        position = jit->FunctionPositionOf(reinterpret_cast<const void*>(uintptr_t(function)));
    else
        position = (int64_t(function) - int64_t(uintptr_t(program->code.data))) / int64_t(sizeof(uint32_t));
    return position > 0 && position < program->code.count ? position : 0;
}

String DelegateMethodName(EngineRoot& root, void* object, uint64_t function)
{
    if (!root.module || !object || (function & 2))
        return String();
    const DataType* type = ScriptClassOf(object);
    int64_t key = MethodKey(*root.module, function);
    // The class's own methods first, then those of its bases.
    for (const DataType* at = type; at && key != 0 && at != DataType::Empty(); at = at->base.type)
        for (const TypeMethod& method : at->methods)
            if (method.index == key)
                return method.name;
    return String();
}

void* FunctionAddress(EngineRoot& root, const String& name)
{
    int32_t index = root.module ? root.module->FindFunctionIndex(ViewOf(name)) : 0;
    return index >= 1 ? reinterpret_cast<void*>(uintptr_t(root.module->GetFunctionAddress(index))) : nullptr;
}

uint64_t MethodWord(EngineRoot& root, void* object, const String& name)
{
    if (!root.module || !object)
        return 0;
    const DataType* type = ScriptClassOf(object);
    if (!type)
        return 0;
    int32_t index = root.module->FindMethodIndex(type->className, ViewOf(name), true);
    return index != 0 ? root.module->GetFunctionAddress(index) : 0;
}

} // namespace ScriptReferenceLookup
