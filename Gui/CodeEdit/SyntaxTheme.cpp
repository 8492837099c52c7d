/*
 * Keeps an editor theme as four colour bytes per entry and a style byte per syntax class, reads
 * and writes it as text, and builds the stock themes from tables. Save and FindColorKey share the
 * same name tables, so renaming a key makes files already saved fail to load. Load and InitBuiltin
 * both start from a cleared theme and may leave colours at alpha 0, meaning not set.
 * FillThemeFallbacks settles those in a separate pass that neither of them runs.
 */
#include "Gui/CodeEdit/SyntaxTheme.h"

#include "Core/IO/Stream.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringBuilder.h"

#include <cstring>

// Indexed by syntax class, so the order must follow the class numbers.
static const char* const kClassNames[kSyntaxClassCount] = {
    "syntax_default", "syntax_invalid",  "syntax_comment",  "syntax_punct",    "syntax_ident",
    "syntax_keyword", "syntax_string",   "syntax_number",   "syntax_keyword2", "syntax_directive",
    "syntax_function", "syntax_keyword3", "syntax_dirkeyword", "syntax_function_global", "syntax_selected",
};

// Keys of the extra colours in the text format, in colour order.
static const char* const kExtraNames[] = {"background", "sel_text", "sel_bg", "line_bg"};

// Returns null for a class out of range, so a caller with an unchecked number has to test the
// result.
const char* SyntaxClassName(int32_t syntaxClass)
{
    if (syntaxClass < 0 || syntaxClass >= kSyntaxClassCount)
        return nullptr;
    return kClassNames[syntaxClass];
}

void SyntaxTheme::Clear()
{
    name.Clear();
    // Zero bytes give alpha 0, which FillThemeFallbacks reads as a colour that was not set.
    std::memset(colors, 0, sizeof colors);
    std::memset(styles, 0, sizeof styles);
}

uint32_t SyntaxTheme::GetArgb(int32_t color) const
{
    const uint8_t* c = colors[color];
    // The bytes lie in the order red, green, blue, alpha, so 0xFFADD6FF is stored as AD D6 FF FF.
    // Without the casts, shifting an alpha of 0x80 or more by 24 would overflow a signed int.
    return uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

void SyntaxTheme::SetArgb(int32_t color, uint32_t argb)
{
    uint8_t* c = colors[color];
    c[0] = uint8_t(argb >> 16);
    c[1] = uint8_t(argb >> 8);
    c[2] = uint8_t(argb);
    c[3] = uint8_t(argb >> 24);
}

bool SyntaxTheme::Save(Stream* stream) const
{
    StringBuilder text;
    // Escaped as the loader's string tokens read them back: quotes,
    // backslashes, control and non-ASCII bytes would otherwise end the
    // string early or be read as escapes.
    text.AppendFormat("name \"%s\"\n", name.Escape().CStr());
    text.AppendFormat("\n// syntax: color flags\n");
    // syntax_selected takes the sel_text colour when installed; it is not stored.
    for (int32_t i = 0; i < kSyntaxSelected; i++)
        text.AppendFormat("%s 0x%08x %d\n", kClassNames[i], GetArgb(i), styles[i]);
    text.AppendFormat("\n// extra: color\n");
    // The extras are written without a style number, and ReadStatement expects none for them.
    for (int32_t i = 0; i < 4; i++)
        text.AppendFormat("%s 0x%08x\n", kExtraNames[i], GetArgb(kThemeBackground + i));
    String block = text.ToString();
    int32_t written = 0;
    // A short write counts as failure even if the stream reports success.
    return stream->Write(block.CStr(), block.Length(), written) && written == block.Length();
}

// Accepts names with or without quotes, and token kinds numbered above the operators.
static bool IsWordToken(int32_t kind)
{
    return kind == kTokenIdentifier || kind == kTokenString || kind > kTokenLastOperator;
}

// Colour keys: classes 0 to 13, then the extras as 15 to 18; -1 for others.
static int32_t FindColorKey(const Token& token)
{
    // Stops before syntax_selected, which is never saved; a file that holds this key is rejected
    // as having an unknown one.
    for (int32_t i = 0; i < kSyntaxSelected; i++) {
        if (token.TextEquals(kClassNames[i]))
            return i;
    }
    for (int32_t i = 0; i < 4; i++) {
        if (token.TextEquals(kExtraNames[i]))
            return kThemeBackground + i;
    }
    return -1;
}

// Leaves value untouched when the next token is not an integer.
static bool ReadInteger(TokenStream& tokens, uint64_t& value)
{
    Token token;
    if (tokens.GetToken(token) != kTokenInteger)
        return false;
    value = token.value;
    return true;
}

// One statement after its key word; false on any malformed value.
static bool ReadStatement(SyntaxTheme& theme, TokenStream& tokens, const Token& key)
{
    if (key.TextEquals("name")) {
        Token value;
        if (!IsWordToken(tokens.GetToken(value)))
            return false;
        theme.name = String::StringFromChars(value.text, value.textLength);
        return true;
    }
    int32_t color = FindColorKey(key);
    // One unknown key fails the whole load; it is not skipped.
    if (color < 0)
        return false;
    uint64_t argb = 0;
    if (!ReadInteger(tokens, argb))
        return false;
    // Syntax classes need a second number for the style. If it is missing, the next key is read in
    // its place and the load fails.
    if (color < kSyntaxClassCount) {
        uint64_t style = 0;
        if (!ReadInteger(tokens, style))
            return false;
        // Only the low eight bits of the style are kept, and the colour below is cut to 32 bits in
        // the same way.
        theme.styles[color] = uint8_t(style);
    }
    theme.SetArgb(color, uint32_t(argb));
    return true;
}

// Statements may come in any order; a repeated key takes its last value and a missing one stays
// cleared. On failure the theme keeps what was read up to then, so the caller should not use it.
bool SyntaxTheme::Load(Stream* stream)
{
    Clear();
    TokenStream tokens(6);
    if (!tokens.SetSource(stream, String()))
        return false;
    for (;;) {
        Token key;
        int32_t kind = tokens.GetToken(key);
        // The end of the text is a success only where a key could start; inside a statement it
        // makes ReadStatement fail.
        if (kind == kTokenEnd)
            return true;
        if (!IsWordToken(kind) || !ReadStatement(*this, tokens, key))
            return false;
    }
}

// Colours as 0xAARRGGBB, one column per distinct theme: 0 to 7, then
// GitHub (8 and 9 share it), then the unnamed pair 10 and 11.
static const uint32_t kBuiltinColors[kThemeColorCount][10] = {
    {0xFF000000, 0xFFFFFF00, 0xFFDFAF8F, 0xFFC0C0E0, 0xFFDFAF8F, 0xFF000000, 0xFF13C883, 0xFFD1CBAA, 0xFF24292E, 0xFFB8CEE3},
    {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000},
    {0xFF008000, 0xFFC0C0C0, 0xFF7F9F7F, 0xFF80A0E0, 0xFFCD9A8A, 0xFF008000, 0xFF858585, 0xFF858585, 0xFF6A737D, 0xFF7A8591},
    {0xFF000000, 0xFFFFFF00, 0xFFDCDCCC, 0xFFFFFFFF, 0xFFD2D2D2, 0xFF000080, 0xFFCDCDCD, 0xFFCDCDCD, 0xFF24292E, 0xFF728EAA},
    {0xFF000098, 0xFFFFFF00, 0xFFDFAF8F, 0xFFC0C0E0, 0xFFB2A08B, 0xFF000000, 0xFF13C883, 0xFFD1CBAA, 0xFF24292E, 0xFFB8CEE3},
    {0xFF2020E0, 0xFFFFFFFF, 0xFFF0DFAF, 0xFFF0FFFF, 0xFF97B593, 0xFF0000FF, 0xFFD8CA55, 0xFFD8CA55, 0xFFD73A49, 0xFFDB6772},
    {0xFF008000, 0xFF00FFFF, 0xFFCC9393, 0xFF6080FF, 0xFF629988, 0xFF808080, 0xFF12DC01, 0xFF12DC01, 0xFF032F62, 0xFF4591E8},
    {0xFF8020C0, 0xFFFF00FF, 0xFFDCDCCC, 0xFF93B3D3, 0xFFA4C8CB, 0xFFFF8000, 0xFF2C7FED, 0xFF2C7FED, 0xFF005CC5, 0xFF50D0BC},
    {0x00000000, 0x00000000, 0x00000000, 0xFFF0FFFF, 0xFFBAD0B7, 0xFF8000FF, 0xFFC3AB65, 0xFFC3AB65, 0xFFD73A49, 0xFFDD7781},
    {0x00000000, 0x00000000, 0x00000000, 0xFF8893AA, 0xFFB89E96, 0xFF804000, 0xFF9F4B4B, 0xFF9F4B4B, 0xFF000000, 0xFFCBCBCB},
    {0x00000000, 0x00000000, 0x00000000, 0xFF8484C7, 0xFFDDCFAC, 0xFF2966B5, 0xFF1499AA, 0xFFDC9B52, 0xFF005CC5, 0xFFE2A449},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0xFF005CC5, 0xFF95B6DD},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0xFFEB6E7A},
    {0x00000000, 0x00000000, 0x00000000, 0xFF8484C7, 0xFFDDCFAC, 0xFF2966B5, 0xFF1499AA, 0xFFDC9B52, 0xFF6F42C1, 0xFFCCCCA3},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {0xFFFFFFFF, 0xFF000080, 0xFF3F3F3F, 0xFF181840, 0xFF2E2E30, 0xFFFFFFFF, 0xFF0A242E, 0xFF272727, 0xFFFFFFFF, 0xFF051217},
    {0x00000000, 0xFF000080, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF},
    {0xFFADD6FF, 0xFFC0C0C0, 0xFF545454, 0xFF404060, 0xFF606060, 0xFFC0C0C0, 0xFF0C7076, 0xFF256176, 0xFF3390FF, 0xFF3390FF},
    {0x10000000, 0x20FFFF7F, 0x10C0C0C0, 0x10E7E7BF, 0x10D1D1CF, 0xFFE8E8FF, 0x10F2DBD1, 0x10D8D8D8, 0x08000000, 0x08FFFFFF},
};

static const char* const kBuiltinNames[kNamedBuiltinThemeCount] = {
    "Default", "DOS", "Web", "Dark", "Nicey", "Npp", "Lagoon", "Redmond", "GitHub", "GitHub bold",
};

// Maps twelve theme numbers to ten columns: 8 and 9 give column 8, 10 and 11 give column 9. Themes
// that share a column differ at most in name and style.
static int32_t BuiltinColumn(int32_t index)
{
    if (index <= 8)
        return index;
    return index <= 9 ? 8 : 9;
}

void SyntaxTheme::InitBuiltin(int32_t index)
{
    Clear();
    // An unknown index leaves the theme cleared, with no name and every colour at alpha 0.
    if (index < 0 || index >= kBuiltinThemeCount)
        return;
    // The last two themes have no entry in the name table, so their name stays empty.
    if (index < kNamedBuiltinThemeCount)
        name = String::StringFromCStr(kBuiltinNames[index]);
    int32_t column = BuiltinColumn(index);
    // Zero entries are copied as well and stay unset until FillThemeFallbacks runs.
    for (int32_t i = 0; i < kThemeColorCount; i++)
        SetArgb(i, kBuiltinColors[i][column]);
    // Npp, Lagoon and Redmond draw punctuation and keywords bold; GitHub bold
    // and theme 11 only keywords.
    if (index >= 5 && index <= 7) {
        styles[kSyntaxPunct] = kSyntaxStyleBold;
        styles[kSyntaxKeyword] = kSyntaxStyleBold;
    }
    if (index == 9 || index == 11)
        styles[kSyntaxKeyword] = kSyntaxStyleBold;
}

// Gives unset colours the value of a related class. In theme 0, class 10 is unset and takes
// 0xFF000098 from class 4; class 13, which comes later in the table, then gets the same value from
// class 10.
void FillThemeFallbacks(SyntaxTheme& theme)
{
    // {class, fallback}, applied in order so a fallback may itself be filled.
    static const uint8_t kFallbacks[][2] = {
        {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 5}, {11, 5}, {12, 5}, {9, 2}, {10, 4}, {13, 10},
    };
    for (const auto& pair : kFallbacks) {
        // Only alpha is tested, so a fully transparent colour cannot be chosen for these classes:
        // it is replaced.
        if (theme.colors[pair[0]][3] != 0)
            continue;
        std::memcpy(theme.colors[pair[0]], theme.colors[pair[1]], 4);
        // The style goes with the colour, so one set on a class without a colour of its own is
        // lost.
        theme.styles[pair[0]] = theme.styles[pair[1]];
    }
    // Copied without a test and last: if sel_text is unset, the selected class gets alpha 0 too.
    // Its style is not touched.
    std::memcpy(theme.colors[kSyntaxSelected], theme.colors[kThemeSelText], 4);
}
