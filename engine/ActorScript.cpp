#include "engine/ActorScript.h"

#include "script/vm/ScriptModule.h"

#include <cstring>

namespace ActorScript {

int32_t FindEventMethod(const ScriptModule& module, const char* className, const char* method)
{
    return module.FindMethodIndex(Name::FromCStr(className), StringView::StringViewChars(method, int32_t(strlen(method))),
                                  true);
}

// A script table's header, before slot 0: native class information, the
// owning module, the destroy hook, the class descriptor. A native table has
// no module word.
const void* ObjectScriptClass(void* const* methodTable)
{
    if (!methodTable || !methodTable[-3])
        return nullptr;
    return methodTable[-1];
}

bool DeclaresOwnMethod(void* const* methodTable, const char* method)
{
    const DataType* type = static_cast<const DataType*>(ObjectScriptClass(methodTable));
    if (!type)
        return false;
    const ScriptModule* module = static_cast<const ScriptModule*>(methodTable[-3]);
    return module->FindOwnMethod(type->className, StringView::StringViewChars(method, int32_t(strlen(method))), true) != 0;
}

}  // namespace ActorScript
