// TextWordBoundary: one pass to decode the code points, then the walk.
#include "Gui/TextWordBoundary.h"
#include "Core/Containers/Array.h"
#include "Core/Text/Utf8.h"

// Sorts code points into three kinds and finds word boundaries as changes of kind. The whole text
// is decoded into an array of kinds first, so that columns index characters, not bytes, and the
// walk can go backwards.
int32_t TextCharKindOf(int32_t c)
{
    if (c <= 32)
        return kTextCharSpace;
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c >= 128;
    return word ? kTextCharWord : kTextCharPunct;
}

int32_t TextWordBoundary(const String& text, int32_t column, int32_t direction)
{
    Array<int32_t> kinds;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next())
        kinds.Add(TextCharKindOf(it.codePoint));
    const int32_t count = kinds.Count();
    if (direction > 0) {
        int32_t i = column < 0 ? 0 : column;
        if (i >= count)
            return count;
        const int32_t kind = kinds[i];
        // In "foo  bar", column 0 goes to 3 here and to 5 below; starting on a space, this loop
        // already takes the whole gap.
        while (i < count && kinds[i] == kind)
            i++;
        while (i < count && kinds[i] == kTextCharSpace)
            i++;
        return i;
    }
    int32_t i = column < count ? column : count;
    if (i < 0)
        return 0;
    while (i > 0 && kinds[i - 1] == kTextCharSpace)
        i--;
    if (i <= 0)
        return 0;
    // Going left from column 5 there, the gap is skipped to 3 and the run ends at 0.
    const int32_t kind = kinds[i - 1];
    while (i > 0 && kinds[i - 1] == kind)
        i--;
    return i;
}
