#include "Lintrel/WatchEvaluation.h"

#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/TokenStream.h"

// The script tokenizer: panel values are written in script syntax.
static const int32_t kWatchTokenMode = 1;
static const int32_t kTokenAssign = 53;  // "="
static const int32_t kReplacementCharacter = 0xFFFD;

// A tokenizer over one text. Token columns are 1-based byte offsets, as the
// panel lines hold no line ends.
struct TextTokens {
    explicit TextTokens(const String& text) : stream(new MemoryStream(text.CStr(), text.Length())), tokens(kWatchTokenMode)
    {
        tokens.SetSource(stream.Get(), String());
    }
    RefPtr<MemoryStream> stream;
    TokenStream tokens;
};

static int32_t ClampOffset(int32_t offset, int32_t length)
{
    return offset < 0 ? 0 : offset > length ? length : offset;
}

Array<String> SplitPanelLines(const String& text, bool keepEmpty)
{
    return text.SplitCStr("\r\n", keepEmpty);
}

// Member paths ------------------------------------------------------------------------------

struct MemberMatch {
    int32_t nameBegin;   // byte offsets into the scanned text
    int32_t valueBegin;
    int32_t valueEnd;
    bool equal;          // the name equals the component, not only begins with it
};

// Consumes a value up to the first "," outside nested braces or the "}"
// that closes the braces around it; returns the offset where it ends.
static int32_t SkipValue(TokenStream& tokens, int32_t length)
{
    Token token;
    int32_t depth = 0;
    for (;;) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd)
            return length;
        if (kind == kTokenOpenBrace)
            depth++;
        else if (kind == kTokenCloseBrace && depth-- == 0)
            return token.column - 1;
        else if (kind == kTokenComma && depth == 0)
            return token.column - 1;
    }
}

// Consumes a braced value whose "{" was just read.
static void SkipBraces(TokenStream& tokens)
{
    Token token;
    for (int32_t depth = 1; depth > 0;) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd)
            return;
        if (kind == kTokenOpenBrace)
            depth++;
        else if (kind == kTokenCloseBrace)
            depth--;
    }
}

// Scans the text for a member "name = value" whose name is the component
// (taken at once) or begins with it (the first such, taken at the end).
// Members inside a braced value of another member are not looked at.
static bool FindMember(const String& text, const String& component, bool skipHead, MemberMatch& match)
{
    TextTokens source(text);
    TokenStream& tokens = source.tokens;
    Token token, next;
    if (skipHead) {
        tokens.GetToken(token);
        tokens.GetToken(token);
    }
    bool found = false;
    for (;;) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd)
            return found;
        if (kind == kTokenIdentifier && String::StringFromChars(token.text, token.textLength).StartsWith(component) &&
            tokens.PeekToken(next) == kTokenAssign) {
            tokens.SkipToken();
            MemberMatch member;
            member.nameBegin = token.column - 1;
            member.valueBegin = next.column;
            member.valueEnd = SkipValue(tokens, text.Length());
            member.equal = token.textLength == component.Length();
            if (member.equal) {
                match = member;
                return true;
            }
            if (!found) {
                match = member;
                found = true;
            }
            continue;
        }
        if (kind == kTokenAssign && tokens.PeekToken(next) == kTokenOpenBrace) {
            tokens.SkipToken();
            SkipBraces(tokens);
        }
    }
}

static String TrimmedRange(const String& text, int32_t begin, int32_t end)
{
    begin = ClampOffset(begin, text.Length());
    end = ClampOffset(end, text.Length());
    String part = end > begin ? text.Mid(begin, end - begin) : String();
    part.Trim();
    return part;
}

// ResolveWatchPath on a path already split at its dots.
static String ResolvePathComponents(const Array<String>& components, const String& line, int32_t* score)
{
    *score = 0;
    if (components.Count() == 0 || !line.StartsWith(components[0]))
        return String();
    const String& first = components[0];
    if (line.Length() > first.Length() && line.At(first.Length()) == ' ')
        (*score)++;
    String current = line;
    for (int32_t i = 1; i < components.Count(); i++) {
        MemberMatch member;
        if (!FindMember(current, components[i], i == 1, member))
            continue;
        if (member.equal) {
            current = TrimmedRange(current, member.valueBegin, member.valueEnd);
            (*score)++;
        } else {
            current = TrimmedRange(current, member.nameBegin, member.valueEnd);
        }
    }
    return current;
}

String ResolveWatchPath(const String& path, const String& line, int32_t* score)
{
    return ResolvePathComponents(path.SplitCStr(".", false), line, score);
}

// Watches ---------------------------------------------------------------------------------

static String WithoutBlanks(const String& text)
{
    String out;
    for (int32_t i = 0; i < text.Length(); i++)
        if (text.At(i) != ' ' && text.At(i) != '\t')
            out.AppendChar(uint8_t(text.At(i)));
    return out;
}

// Appends a character code the game sent; one that no UTF-8 text can hold
// shows as the replacement character.
static void AppendCharacterCode(String& text, uint64_t code)
{
    bool valid = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    text.AppendChar(valid ? int32_t(code) : kReplacementCharacter);
}

// "name = [n] { 72, 105 }" reads as name = "Hi"; any other value stays.
static String ReadCharacterList(const String& value)
{
    TextTokens source(value);
    TokenStream& tokens = source.tokens;
    Token token;
    tokens.GetToken(token);
    String prefix = String::StringFromChars(token.text, token.textLength);
    prefix.AppendCStr(" = ");
    tokens.GetToken(token);
    if (tokens.GetToken(token) != kTokenOpenBracket)
        return value;
    tokens.GetToken(token);
    tokens.GetToken(token);
    String characters;
    for (;;) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd || kind == kTokenError)
            break;
        if (kind == kTokenInteger)
            AppendCharacterCode(characters, token.value);
    }
    prefix.AppendCStr("\"");
    prefix.Append(characters.Escape());
    prefix.AppendCStr("\"");
    return prefix;
}

// The best match of the name over the lines; the first line with the
// highest score wins.
static void FindBest(const Array<String>& components, const Array<String>& lines, String& value, int32_t& best)
{
    for (int32_t i = 0; i < lines.Count(); i++) {
        int32_t score = 0;
        String text = ResolvePathComponents(components, lines[i], &score);
        if (!text.IsEmpty() && score > best) {
            value = text;
            best = score;
        }
    }
}

String EvaluateWatchExpression(const String& expression, bool withName, const WatchSources& sources)
{
    if (expression.IsEmpty())
        return String();
    String name = WithoutBlanks(expression);
    bool characters = name.StartsWithChar('$');
    if (characters) {
        name.Erase(0, 1);
        if (name.IsEmpty())
            return String();
    }
    String label = name;
    String value = String::StringFromCStr("?");
    int32_t best = -1;
    const Array<String>* searched[3] = {&sources.locals, &sources.self, &sources.globals};
    int32_t first = 0;
    if (name.StartsWithCStr("this.")) {
        name.Erase(0, 5);
        first = 1;
    } else if (name.StartsWithCStr("::")) {
        name.Erase(0, 2);
        first = 2;
    }
    Array<String> components = name.SplitCStr(".", false);
    for (int32_t i = first; i < 3; i++)
        FindBest(components, *searched[i], value, best);
    if (characters && !value.IsEmpty())
        value = ReadCharacterList(value);
    if (!withName)
        return value;
    label.AppendCStr(" =");
    if (value.StartsWith(label))
        return value;
    // "%s %s" of the label and the value, joined without printf so that a
    // value with a NUL byte stays whole.
    label.AppendCStr(" ");
    label.Append(value);
    return label;
}
