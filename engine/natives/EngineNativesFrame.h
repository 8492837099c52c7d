// Reading arguments from a native's slots and storing its result, shared by
// the engine's native adapters. Values are copied with memcpy because slots
// are only 8-byte aligned and a result narrower than its slots must leave
// the rest of them as they were. A method native's slot 0 holds the caller's
// saved `this`; its object is the frame's this register.
#pragma once

#include "Core/Reflect/Object.h"
#include "Core/Text/String.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/VmStack.h"

#include <cstring>

namespace NativeSlots {

template<class T>
inline T Read(const NativeFrame* frame, int32_t slot)
{
    T value;
    memcpy(&value, frame->Arg(slot), sizeof(T));
    return value;
}

// Writes sizeof(T) bytes only.
template<class T>
inline void Write(NativeFrame* frame, int32_t slot, const T& value)
{
    memcpy(frame->Arg(slot), &value, sizeof(T));
}

// The slot count of a value of the type: whole 8-byte slots.
template<class T>
constexpr int32_t Width()
{
    return int32_t((sizeof(T) + 7) / 8);
}

// A borrowed string argument.
inline const String& Str(const NativeFrame* frame, int32_t slot) { return *frame->ArgString(slot); }

// The address a reference argument holds.
template<class T>
inline T* Ref(const NativeFrame* frame, int32_t slot)
{
    return static_cast<T*>(frame->ArgPointer(slot));
}

inline ScriptArrayRef ArrayRef(const NativeFrame* frame, int32_t slot) { return Read<ScriptArrayRef>(frame, slot); }

// The object a method native was called on.
template<class T>
inline T* This(const NativeFrame* frame)
{
    return static_cast<T*>(frame->thisReg);
}

// A strong object result: the slot's previous object loses a reference and
// the new one gains one (nothing changes when they are the same).
inline void AssignStrong(NativeFrame* frame, int32_t slot, Core::Object* object)
{
    reinterpret_cast<ObjectPtr<Core::Object>*>(frame->Arg(slot))->Assign(object);
}

// A dynamic array living in the result slots.
template<class T>
inline Array<T>& ResultArray(NativeFrame* frame, int32_t slot)
{
    return *reinterpret_cast<Array<T>*>(frame->Arg(slot));
}

} // namespace NativeSlots
