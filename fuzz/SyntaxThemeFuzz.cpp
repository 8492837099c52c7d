// libFuzzer entry of the syntax theme reader: whatever loads must save and
// load back to the same theme, name included.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Gui/CodeEdit/SyntaxTheme.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    MemoryStream input(data, int32_t(size));
    SyntaxTheme theme;
    if (!theme.Load(&input))
        return 0;
    MemoryStream saved;
    if (!theme.Save(&saved))
        __builtin_trap();
    saved.Rewind();
    SyntaxTheme again;
    if (!again.Load(&saved) || !again.name.Equals(theme.name) ||
        std::memcmp(again.colors, theme.colors, sizeof theme.colors) != 0 ||
        std::memcmp(again.styles, theme.styles, sizeof theme.styles) != 0)
        __builtin_trap();
    return 0;
}
