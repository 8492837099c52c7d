/*
 * Derives tab texts and the next tab's index from the arguments alone, keeping no state.
 */
#include "Lintrel/TabRules.h"

String NewDocumentPath(uint32_t number)
{
    String path;
    path.Format("*new%u", number);
    return path;
}

String TabCaption(const String& path, bool modified)
{
    String normalised = path;
    normalised.NormalizePath();
    String name = normalised.GetFileName();
    return modified ? String::Concat(String::StringFromCStr("*"), name) : name;
}

int32_t PickSuccessorTab(const Array<bool>& visible, int32_t closed)
{
    // Tabs after the closed one move down by one: with 1 closed, 2 hidden and 3 visible, the
    // result is 2.
    for (int32_t i = closed + 1; i < visible.Count(); i++)
        if (visible[i])
            return i - 1;
    for (int32_t i = closed - 1; i >= 0; i--)
        if (visible[i])
            return i;
    return -1;
}
