// GuiStringTable: a translation table of the GUI, from a text as written to
// the text shown. Labels, buttons, menus and the tooltip translate through
// the table their GuiContext holds (Widget::GetTranslationTable). Main
// thread only.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

class GuiStringTable : public RefCounted {
public:
    HashMap<String, String> entries;
};

// The table's entry for text, or text itself without a table or entry.
inline String TranslateText(const GuiStringTable* table, const String& text)
{
    if (table) {
        const String* found = table->entries.FindValue(text);
        if (found)
            return *found;
    }
    return text;
}
