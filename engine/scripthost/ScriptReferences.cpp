/*
 * Saves pointers into script code as names and restores them in two steps. The read hooks consume
 * the names and queue a ScriptFixup with the path of the slot; CompleteLoad later resolves each
 * path, looks the name up and patches the slot. Write, read and skip must agree on the field
 * order. A delegate's object word has to be patched before CompleteLoad runs, because the method
 * is searched in that object's class.
 */
#include "engine/scripthost/ScriptReferences.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Reflect/TypeInfo.h"

#include <cstring>

namespace {

enum : uint8_t { kFixupDelegate = 0, kFixupFunction = 1 };
// Streams from this version on carry a delegate's object index.
constexpr int32_t kObjectIndexVersion = 3;

// Empty text becomes the null Name, so an address without a registered name is saved as a null
// name and does not fail the write by itself.
Name NameOf(const String& text)
{
    return text.IsEmpty() ? Name() : Name::FromCStr(text.CStr());
}

bool WriteFunctionPointer(EngineRoot* root, void* value, Stream* stream)
{
    void* address = *static_cast<void**>(value);
    return WriteName(stream, NameOf(ScriptReferenceLookup::FunctionNameAt(*root, address)));
}

bool ReadFunctionPointer(EngineRoot*, void* destination, Stream* stream)
{
    Name name;
    if (!ReadName(stream, name))
        return false;
    SerializeContext* context = stream->serializeContext;
    context->scriptFixups.Add(ScriptFixup{ context->MakeFixupPath(destination), name, kFixupFunction, 0 });
    return true;
}

bool SkipFunctionPointer(EngineRoot*, Stream* stream)
{
    Name name;
    return ReadName(stream, name);
}

// A script delegate: the object, then the function word (bit 0: a virtual
// slot; bit 1: not saved).
struct DelegateValue {
    void* object;
    uint64_t function;

    // Any word with bit 1 set, such as 2 or 3, makes the delegate empty even with an object; a
    // word of 0 with an object does not.
    bool IsEmpty() const { return object == nullptr || (function & 2) != 0; }
};
static_assert(sizeof(DelegateValue) == sizeof(ScriptDelegate), "delegate layout");

bool WriteDelegate(EngineRoot* root, void* value, Stream* stream)
{
    DelegateValue delegate;
    std::memcpy(&delegate, value, sizeof delegate);
    SerializeContext* context = stream->serializeContext;
    bool empty = delegate.IsEmpty();
    Core::Object* object = static_cast<Core::Object*>(delegate.object);
    // The index field exists only from version 3 on, under the same test as in ReadDelegateNames;
    // 0 stands for an empty delegate.
    if (context->version >= kObjectIndexVersion &&
        !WriteVarUInt(stream, empty ? 0 : context->IndexObject(object)))
        return false;
    // An empty delegate keeps the full sequence of package, object, method and flag, so
    // SkipDelegate needs no special case.
    if (empty)
        return WriteName(stream, Name()) && WriteName(stream, Name()) && WriteName(stream, Name()) &&
               WriteByte(stream, 0);
    Core::Package* package = object->GetPackage();
    if (!WriteName(stream, package ? package->name : Name()) || !WriteName(stream, object->name))
        return false;
    String method = ScriptReferenceLookup::DelegateMethodName(*root, delegate.object, delegate.function);
    if (method.IsEmpty())
        return false;
    return WriteName(stream, NameOf(method)) && WriteByte(stream, (delegate.function & 1) ? 1 : 0);
}

bool ReadDelegateNames(Stream* stream, uint32_t& index, Name& package, Name& object)
{
    index = 0;
    if (stream->serializeContext->version >= kObjectIndexVersion && !ReadVarUInt(stream, index))
        return false;
    return ReadName(stream, package) && ReadName(stream, object);
}

bool ReadMethod(Stream* stream, Name& method, uint8_t& flag)
{
    int32_t got = 0;
    return ReadName(stream, method) && stream->Read(&flag, 1, got) && got == 1;
}

bool ReadDelegate(EngineRoot*, void* destination, Stream* stream)
{
    uint32_t index = 0;
    Name package, object, method;
    uint8_t flag = 0;
    if (!ReadDelegateNames(stream, index, package, object))
        return false;
    // The method and flag of an empty delegate are still consumed to keep the stream in step, but
    // no fixup is queued and the destination stays as it was.
    if (index == 0 && package.IsNull() && object.IsNull())
        return ReadMethod(stream, method, flag);
    SerializeContext* context = stream->serializeContext;
    // The object word is patched like any raw object pointer.
    context->AddFixup(destination, package, object, int32_t(index), 0, Name::FromCStr("Core::Object"));
    if (!ReadMethod(stream, method, flag))
        return false;
    // Uses the same address as the object fixup, since the object word is the delegate's first
    // member.
    context->scriptFixups.Add(ScriptFixup{ context->MakeFixupPath(destination), method, kFixupDelegate, flag });
    return true;
}

bool SkipDelegate(EngineRoot*, Stream* stream)
{
    uint32_t index = 0;
    Name package, object, method;
    uint8_t flag = 0;
    return ReadDelegateNames(stream, index, package, object) && ReadMethod(stream, method, flag);
}

void FixFunction(EngineRoot& root, void* slot, Name name)
{
    void* address = ScriptReferenceLookup::FunctionAddress(root, name.ToString());
    // Stored even when the lookup fails, so the slot then holds null and not an old address.
    std::memcpy(slot, &address, sizeof address);
    if (address == nullptr)
        Log::Printf("function fixup failed for %s", name.ToString().CStr());
}

void FixDelegate(EngineRoot& root, void* slot, Name name)
{
    DelegateValue delegate;
    std::memcpy(&delegate, slot, sizeof delegate);
    // Without an object there is no class to search, so the slot is left alone.
    if (delegate.object == nullptr)
        return;
    uint64_t word = ScriptReferenceLookup::MethodWord(root, delegate.object, name.ToString());
    if (word == 0) {
        // Both words are cleared, so no object stays paired with a function word that was not
        // resolved.
        delegate = DelegateValue{ nullptr, 0 };
        Log::Printf("delegate fixup failed for function %s", name.ToString().CStr());
    } else {
        delegate.function = word;
    }
    std::memcpy(slot, &delegate, sizeof delegate);
}

void CompleteLoad(EngineRoot* root, SerializeContext* context)
{
    for (const ScriptFixup& fixup : context->scriptFixups) {
        void* slot = context->ResolveFixupSlot(fixup.location);
        if (slot == nullptr)
            continue;
        if (fixup.kind == kFixupFunction)
            FixFunction(*root, slot, fixup.name);
        else
            FixDelegate(*root, slot, fixup.name);
    }
    // Emptied so that a second completion of this context does not patch the same slots again.
    context->scriptFixups.Clear();
}

} // namespace

// Each hook gets the root's address as its first argument, so the root must outlive the context's
// use of the hooks.
void BindScriptSerializationHooks(EngineRoot& root, SerializeContext& context)
{
    context.writeExternal.Bind(&root, &WriteFunctionPointer);
    context.readExternal.Bind(&root, &ReadFunctionPointer);
    context.writeDelegate.Bind(&root, &WriteDelegate);
    context.readDelegate.Bind(&root, &ReadDelegate);
    context.skipExternal.Bind(&root, &SkipFunctionPointer);
    context.skipDelegate.Bind(&root, &SkipDelegate);
    context.completion.Bind(&root, &CompleteLoad);
}
