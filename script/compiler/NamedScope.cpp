#include "script/compiler/NamedScope.h"

#include "script/compiler/CompileContext.h"

DEFINE_POOLED_CLASS(NamedScope, "NamedScope", 16)

static int32_t RoundUp8(int32_t value) { return (value + 7) & ~7; }

int32_t NamedScope::AllocLocal(const TypeRef& type, bool multipleOf8)
{
    int32_t size = type.Size();
    if (size == 0)
        return frameSize;
    int32_t slotSize = size < 8 ? 8 : size;
    if (multipleOf8)
        slotSize = RoundUp8(slotSize);
    int32_t align = type.Align() < 8 ? 8 : type.Align();
    if (align > largestAlignment)
        largestAlignment = align;
    int32_t padded = RoundUp8(frameSize);
    runningSize += slotSize;
    frameSize = padded + slotSize;
    if (frameSize > largestFrameSize)
        largestFrameSize = frameSize;
    locals.Add(ScopeLocal{frameSize, type});
    return frameSize;
}

void NamedScope::DestroyLocals(CompileContext& context, int32_t firstIndex) const
{
    for (int32_t i = locals.count - 1; i >= firstIndex && i >= 0; i--) {
        const TypeRef& type = locals[i].type;
        // NeedsDestructor already answers false for borrowed pointers.
        if (type.IsReference() || !DataType::NeedsDestructor(type))
            continue;
        context.EmitDestroyLocal(type, frameSize - locals[i].offset);
    }
}

bool NamedScope::HasLocalsToDestroy() const
{
    for (const ScopeLocal& local : locals)
        if (DataType::NeedsDestructor(local.type))
            return true;
    return false;
}
