/*
 * Connects engine objects to the script VM: some functions look up script classes and methods, the
 * others run script code on the calling thread's context. A method index from FindEventMethod can
 * go straight to CallEvent, or MakeMethodDelegate turns one into a delegate. Paths that run code
 * reach the context through the engine root and do nothing when either is absent.
 */
#include "engine/scripthost/ActorScript.h"

#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptHost.h"
#include "script/vm/ScriptModule.h"

#include <cstring>

namespace ActorScript {

static HostNatives s_hostNatives = nullptr;

void SetHostNatives(HostNatives registrar) { s_hostNatives = registrar; }

void RegisterHostNatives(ScriptModule& module)
{
    if (s_hostNatives)
        s_hostNatives(module);
}

bool RegisterNative(ScriptModule& module, const char* name, NativeFunction thunk)
{
    return module.RegisterNative(name, thunk);
}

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
    // A null module word marks a native table, whose word at -1 must not be taken for a script
    // class.
    if (!methodTable || !methodTable[-3])
        return nullptr;
    return methodTable[-1];
}

bool DeclaresOwnMethod(void* const* methodTable, const char* method)
{
    const DataType* type = static_cast<const DataType*>(ObjectScriptClass(methodTable));
    if (!type)
        return false;
    // Needs no null check: ObjectScriptClass returns a class only when this word is set.
    const ScriptModule* module = static_cast<const ScriptModule*>(methodTable[-3]);
    return module->FindOwnMethod(type->className, StringView::StringViewChars(method, int32_t(strlen(method))), true) != 0;
}

bool RunStateDelegate(ScriptDelegate& delegate)
{
    EngineRoot* root = GetEngineRoot();
    ScriptContext* context = root ? GetThreadScriptContext(*root) : nullptr;
    if (!context || !delegate.object)
        return false;
    // The call gets a copy: a latent call rewrites the stored delegate.
    ScriptDelegate running = delegate;
    context->stateDelegateTarget = &delegate;
    context->CallMethodByPointer(running);
    // Cleared so the context keeps no pointer to the caller's delegate after this returns.
    context->stateDelegateTarget = nullptr;
    return true;
}

void CallMethod(const char* method, void* object)
{
    EngineRoot* root = GetEngineRoot();
    if (ScriptContext* context = root ? GetThreadScriptContext(*root) : nullptr)
        context->CallMethod(String::StringFromCStr(method), object);
}

int32_t CallEvent(int32_t methodIndex, void* object, const uint64_t* args, int32_t argCount, uint32_t stringArgs,
                  void* result, int32_t resultBytes)
{
    EngineRoot* root = GetEngineRoot();
    ScriptContext* context = root ? GetThreadScriptContext(*root) : nullptr;
    if (!context)
        return -1;
    VmStack& stack = context->Stack();
    // Rounds up to whole slots: 12 bytes take (12 + 7) / 8 = 2, and 0 bytes take none.
    int32_t resultSlots = (resultBytes + 7) / 8;
    stack.PushZeros(resultSlots);
    // Pushing last to first leaves argument 0 on top, so argument i lies i slots down. The 32-bit
    // mask limits argCount to 32.
    for (int32_t i = argCount - 1; i >= 0; i--) {
        if (stringArgs & (1u << i))
            stack.PushString(*reinterpret_cast<const String*>(uintptr_t(args[i])));
        else
            stack.PushWord(args[i]);
    }
    int32_t code = context->CallMethodByIndex(methodIndex, object);
    // The string copies are released by slot position, so this must come before Pop moves the top.
    for (int32_t i = 0; i < argCount; i++)
        if (stringArgs & (1u << i))
            stack.ReleaseString(i);
    stack.Pop(argCount);
    // With the arguments popped, Arg(0) is the first result slot. With resultBytes 0, result may
    // be null.
    if (resultBytes > 0)
        memcpy(result, stack.Arg(0), size_t(resultBytes));
    stack.Pop(resultSlots);
    return code;
}

int32_t CallEventWithFloat(int32_t methodIndex, void* object, float value)
{
    uint64_t word = FloatWord(value);
    return CallEvent(methodIndex, object, &word, 1, 0, nullptr, 0);
}

bool MakeMethodDelegate(const char* className, const char* method, void* object, ScriptDelegate& delegate)
{
    EngineRoot* root = GetEngineRoot();
    if (!root || !root->module)
        return false;
    int32_t index = FindEventMethod(*root->module, className, method);
    // Only 0 means missing; a virtual method's index is negative and must pass.
    if (index == 0)
        return false;
    delegate.object = object;
    delegate.function = root->module->GetFunctionAddress(index);
    return true;
}

}  // namespace ActorScript
