// A CodeEdit in a headless GUI (GuiHarness) with a fake clipboard, and a
// small notation for documents and input, so key and typing tests read as
// tables. Documents mark the cursor with '|' and a selection with '[' and
// ']'. Input is typed text with keys in braces: {Left}, {C-Z} (Control),
// {S-Right} (Shift), {A-Up} (Alt), {CS-Z}, {AS-Down}; {Tab}, {Enter}, {BS}
// and {Esc} also deliver their character, as the window does.
#pragma once

#include "Gui/CodeEdit/CodeEdit.h"
#include "Platform/KeyNames.h"
#include "tests/Gui/GuiHarness.h"

#include <string>
#include <vector>

class CodeEditHarness : public GuiHarness {
protected:
    void SetUp() override
    {
        GuiHarness::SetUp();
        edit = new CodeEdit();
        edit->rect = Image::Rect{0, 0, 400, 300};
        gui->GetRoot()->AddChild(edit.Get(), 0.0f, -1);
        gui->getClipboardHook = Delegate<String()>::FromLambda([this]() { return Str(clipboard); });
        gui->setClipboardHook = Delegate<bool(const String&)>::FromLambda([this](const String& t) {
            clipboard.assign(t.CStr(), size_t(t.Length()));
            return true;
        });
        edit->OnChanged = Delegate<void(CodeEdit*)>::FromLambda([this](CodeEdit*) { changes++; });
    }
    void TearDown() override
    {
        edit = nullptr;
        GuiHarness::TearDown();
    }

    static String Str(const std::string& s) { return String::StringFromChars(s.data(), int32_t(s.size())); }

    // Loads a marked document: the text without marks, then cursor and selection.
    void Load(const std::string& marked)
    {
        std::string text;
        int32_t line = 0, column = 0;
        CodePosition start, end, caret;
        bool hasStart = false, hasEnd = false;
        for (size_t i = 0; i < marked.size(); i++) {
            char c = marked[i];
            CodePosition here;
            here.column = column;
            here.line = line;
            if (c == '|') {
                caret = here;
                continue;
            }
            if (c == '[' || c == ']') {
                (c == '[' ? start : end) = here;
                (c == '[' ? hasStart : hasEnd) = true;
                continue;
            }
            text += c;
            if (c == '\n') {
                line++;
                column = 0;
            } else if ((uint8_t(c) & 0xC0) != 0x80) {
                column++;
            }
        }
        edit->SetText(Str(text));
        edit->cursor = caret;
        edit->cursor.visualColumn = edit->ColumnToVisual(caret.line, caret.column);
        if (hasStart && hasEnd) {
            edit->selectionStart = start;
            edit->selectionEnd = end;
            edit->selectionMode = (start.line == end.line && start.column == end.column) ? 1 : 0;
        }
        changes = 0;
    }

    // The document with its marks, as Load reads them.
    std::string Marked()
    {
        std::string out;
        bool selection = edit->HasSelection();
        const CodePosition& s = edit->selectionStart;
        const CodePosition& e = edit->selectionEnd;
        for (int32_t line = 0; line < edit->GetLineCount(); line++) {
            if (line > 0)
                out += '\n';
            String text = edit->GetLine(line);
            int32_t count = text.CharCount();
            for (int32_t column = 0; column <= count; column++) {
                if (selection && s.line == line && s.column == column && e.line == line && e.column == column)
                    out += "[]";
                else {
                    if (selection && e.line == line && e.column == column)
                        out += ']';
                    if (selection && s.line == line && s.column == column)
                        out += '[';
                }
                if (edit->cursor.line == line && edit->cursor.column == column)
                    out += '|';
                if (column < count) {
                    int32_t at = text.ByteOffsetOfChar(column);
                    out.append(text.CStr() + at, size_t(text.GetCharSizeAt(at)));
                }
            }
        }
        return out;
    }

    std::string Text()
    {
        String joined = edit->JoinLines();
        return std::string(joined.CStr(), size_t(joined.Length()));
    }

    // Sends the input notation described at the top of the file.
    void Input(const std::string& input)
    {
        for (size_t i = 0; i < input.size(); i++) {
            if (input[i] != '{') {
                size_t size = 1;
                while (i + size < input.size() && (uint8_t(input[i + size]) & 0xC0) == 0x80)
                    size++;
                String one = String::StringFromChars(input.data() + i, int32_t(size));
                edit->OnChar(one.GetCodePointAt(0));
                i += size - 1;
                continue;
            }
            size_t close = input.find('}', i);
            ASSERT_NE(close, std::string::npos) << input;
            Key(input.substr(i + 1, close - i - 1));
            i = close;
        }
    }

    void Key(const std::string& token)
    {
        std::string name = token;
        std::vector<int32_t> modifiers;
        size_t dash = token.find('-');
        if (dash != std::string::npos && dash > 0 && dash + 1 < token.size()) {
            for (char m : token.substr(0, dash))
                modifiers.push_back(m == 'C' ? 2 : (m == 'S' ? 1 : 3));
            name = token.substr(dash + 1);
        }
        int32_t character = name == "Tab" ? 9 : name == "Enter" ? 13 : name == "BS" ? 8 : name == "Esc" ? 27 : 0;
        int32_t code = character ? character : KeyCodeFromName(name.c_str());
        ASSERT_NE(code, 0) << token;
        for (int32_t m : modifiers)
            PressKey(m);
        edit->OnKey(code, true);
        if (character)
            edit->OnChar(character);
        edit->OnKey(code, false);
        for (int32_t m : modifiers)
            ReleaseKey(m);
    }

    // Loads a text and makes a column cursor at `column` from line 0 down
    // over `lines` lines with Alt+Shift+Down.
    void LoadColumnCursor(const std::string& text, int32_t column, int32_t lines)
    {
        Load(text);
        edit->cursor.column = column;
        edit->cursor.visualColumn = column;
        for (int32_t i = 1; i < lines; i++)
            Key("AS-Down");
    }

    // Texts after each of `steps` undo steps.
    std::vector<std::string> UndoTexts(int steps)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < steps; i++) {
            Key("C-Z");
            texts.push_back(Text());
        }
        return texts;
    }

    RefPtr<CodeEdit> edit;
    std::string clipboard;
    int changes = 0;
};
