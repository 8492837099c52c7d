/*
 * Calls script methods on behalf of the game object through the calling thread's script context.
 * Each call pushes its arguments, runs the method and pops the same number of values, so the stack
 * is left balanced even when the call reports failure.
 */
#include "engine/world/GameObject.h"

#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptHost.h"
#include "script/vm/ScriptContext.h"

namespace GameScript {

static ScriptContext* ThreadContext()
{
    EngineRoot* root = GetEngineRoot();
    return root ? GetThreadScriptContext(*root) : nullptr;
}

int32_t CallWithNameAndObject(const char* method, void* object, uint64_t name, void* argument)
{
    ScriptContext* context = ThreadContext();
    if (!context)
        return -1;
    // The last value pushed is the first argument.
    VmStack& stack = context->Stack();
    stack.PushPointer(argument);
    stack.PushWord(name);
    // The name was pushed last, so the method receives it first and the object second.
    int32_t result = context->CallMethod(String::StringFromCStr(method), object);
    stack.Pop(2);
    return result;
}

int32_t CallEventWithPointer(int32_t methodIndex, void* object, const void* argument)
{
    ScriptContext* context = ThreadContext();
    if (!context)
        return -1;
    VmStack& stack = context->Stack();
    stack.PushPointer(argument);
    int32_t result = context->CallMethodByIndex(methodIndex, object);
    stack.Pop(1);
    return result;
}

} // namespace GameScript
