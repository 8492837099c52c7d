// Calling an engine native on a hand-built frame in tests: the native found
// by its full name, and a frame of 24 slots filled with a marker so that
// untouched bytes show.
#pragma once

#include "engine/classes/EngineNatives.h"
#include "engine/natives/EngineNativesFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

inline NativeFunction FindNative(const char* name)
{
    const EngineNative* natives = nullptr;
    std::string qualified = name;
    std::string className = qualified.substr(0, qualified.rfind("::"));
    int32_t count = GetClassNatives(className.c_str(), &natives);
    for (int32_t i = 0; i < count; i++)
        if (strcmp(natives[i].name, name) == 0)
            return natives[i].function;
    count = GetGlobalNatives(&natives);
    for (int32_t i = 0; i < count; i++)
        if (strcmp(natives[i].name, name) == 0)
            return natives[i].function;
    return nullptr;
}

// A frame over 24 slots filled with a marker, so untouched bytes show.
struct TestFrame {
    static constexpr uint64_t kMarker = 0xA5A5A5A5A5A5A5A5ull;
    alignas(16) uint64_t slots[24];
    NativeFrame frame;

    explicit TestFrame(void* object)
    {
        for (uint64_t& slot : slots)
            slot = kMarker;
        frame.sp = reinterpret_cast<uint8_t*>(slots);
        frame.thisReg = object;
    }
    template<class T>
    void Set(int32_t slot, const T& value)
    {
        memcpy(&slots[slot], &value, sizeof(T));
    }
    template<class T>
    T Get(int32_t slot) const
    {
        T value;
        memcpy(&value, &slots[slot], sizeof(T));
        return value;
    }
    void Call(const char* name)
    {
        NativeFunction native = FindNative(name);
        ASSERT_NE(native, nullptr) << name;
        native(&frame);
    }
};
