// SyntaxTheme: the colours of the code editor, one colour and one style byte
// per syntax class plus four extra colours, with the ".stheme" text format
// (Save/Load) and the built-in table the level editor's code tabs use.
// Colours are stored as the bytes red, green, blue, alpha; alpha 0 means "not
// given" (the widget fills it from another class, FillThemeFallbacks). In the
// text format a colour is the number 0xAARRGGBB. Plain data; no locking.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class Stream;

enum SyntaxClass : int32_t {
    kSyntaxDefault = 0,
    kSyntaxInvalid = 1,
    kSyntaxComment = 2,
    kSyntaxPunct = 3,
    kSyntaxIdent = 4,
    kSyntaxKeyword = 5,
    kSyntaxString = 6,
    kSyntaxNumber = 7,
    kSyntaxKeyword2 = 8,
    kSyntaxDirective = 9,
    kSyntaxFunction = 10,
    kSyntaxKeyword3 = 11,
    kSyntaxDirKeyword = 12,
    kSyntaxFunctionGlobal = 13,
    kSyntaxSelected = 14,
    kSyntaxClassCount = 15,
    kSyntaxNoToken = 15, // a scanner result: no token ended at this byte
};

// Indices of the extra colours after the 15 class colours.
enum SyntaxThemeColor : int32_t {
    kThemeBackground = 15,
    kThemeSelText = 16,
    kThemeSelBg = 17,
    kThemeLineBg = 18,
    kThemeColorCount = 19,
};

// Bit of a style byte: the class is drawn bold.
static constexpr uint8_t kSyntaxStyleBold = 1;

// Built-in themes 0 to 11; 10 and 11 have no name.
static constexpr int32_t kBuiltinThemeCount = 12;
static constexpr int32_t kNamedBuiltinThemeCount = 10;

// "syntax_default" ... "syntax_selected"; null outside 0 to 14.
const char* SyntaxClassName(int32_t syntaxClass);

struct SyntaxTheme {
    String name;
    uint8_t colors[kThemeColorCount][4]; // red, green, blue, alpha
    uint8_t styles[kSyntaxClassCount];

    SyntaxTheme() { Clear(); }

    void Clear();
    // The text format in one write; true only when every byte was written.
    bool Save(Stream* stream) const;
    // Clears, then reads the text format; true when the end was reached
    // without error (on false the record holds what was read before).
    bool Load(Stream* stream);
    // Clears, then fills built-in theme `index`; other indices stay cleared.
    void InitBuiltin(int32_t index);

    uint32_t GetArgb(int32_t color) const;
    void SetArgb(int32_t color, uint32_t argb);
};

// What the widget does when a theme is installed: every class colour with
// alpha 0 is taken, with its style byte, from a fallback class, and class 14
// gets the sel_text colour.
void FillThemeFallbacks(SyntaxTheme& theme);
