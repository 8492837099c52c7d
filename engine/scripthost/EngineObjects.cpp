// The engine root's dealings with the reflection registry and the object
// heap, kept apart from the script headers, whose delegate record shares a
// name with reflection's.
#include "engine/scripthost/EngineRoot.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/ObjHeap.h"
#include "Core/Reflect/Object.h"

void CheckObjectHeap()
{
    const int32_t* live = ObjHeap::GetCounter();
    if (!live)
        return;
    int32_t extra = *live - GetDefaultObjectCount();
    if (extra != 0)
        Log::PrintLevel(Log::LevelError, "Object heap contains live objects after ScriptModule deinit: count = %d", extra);
}

void ReleaseGameObject(EngineRoot& root)
{
    if (root.game)
        root.game->Release();
    root.game = nullptr;
}

bool IsNativeClassRegistered(Name className) { return ClassRegistry::FindClass(className) != nullptr; }

void MarkScriptMadeObject(void* object)
{
    Core::Object* made = static_cast<Core::Object*>(object);
    const ClassInfo* classInfo = made->methodTable ? made->GetClass() : nullptr;
    if (classInfo && classInfo->IsScriptClass())
        made->flags |= ObjectFlagScriptInstance;
}
