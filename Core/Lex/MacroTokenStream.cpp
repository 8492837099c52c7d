#include "Core/Lex/MacroTokenStream.h"

#include "Core/Text/StringBuilder.h"

#include <utility>

const char* const kMacroTooManyBuffered = "too many buffered tokens";
const char* const kMacroNestingTooDeep = "macro nesting too deep";
const char* const kMacroExpansionTooLong = "macro expansion too long";

static bool TextIs(const Token& token, const String& name)
{
    return !name.IsEmpty() && token.textLength == name.Length() &&
           std::memcmp(token.text, name.CStr(), size_t(token.textLength)) == 0;
}

static bool IsVariadic(const MacroDef* macro)
{
    return macro->parameters.Count() > 0 && macro->parameters.Last().kind == kTokenEllipsis;
}

static bool HasEmptyParameterList(const MacroDef* macro)
{
    return macro->parameters.Count() == 1 && macro->parameters[0].kind == kTokenEnd;
}

static void MakeError(Token& token, const char* message)
{
    token.kind = kTokenError;
    token.error = message;
}

MacroTokenStream::MacroTokenStream(TokenStream* tokens, int32_t slots)
    : input(tokens), ringSize(slots < 2 ? 2 : slots), ringBase(0), readIndex(0), writeIndex(0), buffered(0), history(0),
      capacity(ringSize), written(0), consumedCount(0), hasHeldToken(false), nextInjected(0), macros(nullptr),
      braceDepth(0), latestDefinitionDepth(-1), suspension(0), handlerRunning(false), directiveKind(kTokenError),
      callNesting(0), expansionTokens(0), outermost{0, 0, String()}, expansionCounter(0)
{
    ring.Resize(ringSize);
    input->SetRaw(true);
}

MacroTokenStream::~MacroTokenStream()
{
    // The table outlives the stream: expansions still running give their
    // macros back before the stream goes.
    AbandonFrames();
}

void MacroTokenStream::SetSpecialNames(const String& line, const String& file, const String& counter,
                                       const String& function, const String& self)
{
    lineName = line;
    fileName = file;
    counterName = counter;
    functionNameName = function;
    selfNameName = self;
}

void MacroTokenStream::SetVariadicNames(const String& arguments, const String& count, const String& optional)
{
    vaArgsName = arguments;
    vaCountName = count;
    vaOptName = optional;
}

void MacroTokenStream::SetJoinNames(const String& stringize, const String& concat)
{
    stringizeName = stringize;
    concatName = concat;
}

void MacroTokenStream::SetDefaultSpecialNames()
{
    SetSpecialNames(String::StringFromCStr("__LINE"), String::StringFromCStr("__FILE"),
                    String::StringFromCStr("__COUNTER"), String::StringFromCStr("__func"),
                    String::StringFromCStr("__self"));
    SetVariadicNames(String::StringFromCStr("__VA_ARGS"), String::StringFromCStr("__VA_COUNT"),
                     String::StringFromCStr("__VA_OPT"));
    SetJoinNames(String::StringFromCStr("__stringize"), String::StringFromCStr("__concat"));
}

// ---------------------------------------------------------------------------
// The ring. readIndex and writeIndex count within the usable slots
// (capacity of them, starting at ringBase); while a directive handler runs,
// the slots of unread tokens before the directive are set aside.

int32_t MacroTokenStream::SlotAt(int32_t offset) const
{
    int32_t logical = (readIndex + offset) % capacity;
    if (logical < 0)
        logical += capacity;
    return (ringBase + logical) % ringSize;
}

const Token* MacroTokenStream::ErrorAtInput(const char* message)
{
    TokenPosition position = input->GetPosition();
    overflowToken.Reset();
    overflowToken.line = position.line;
    overflowToken.column = position.column;
    overflowToken.file = position.file;
    MakeError(overflowToken, message);
    return &overflowToken;
}

const Token* MacroTokenStream::PeekToken(int32_t ahead)
{
    if (ahead < 0)
        ahead = 0;
    while (buffered <= ahead) {
        if (ahead >= capacity || !ProduceSlot())
            return ErrorAtInput(kMacroTooManyBuffered);
    }
    return &ring[SlotAt(ahead)].token;
}

const Token* MacroTokenStream::GetToken()
{
    const Token* token = PeekToken(0);
    if (token != &overflowToken)
        Consume();
    return token;
}

TokenPosition MacroTokenStream::PeekPosition()
{
    const Token* token = PeekToken(0);
    return TokenPosition{token->column, token->line, token->file};
}

void MacroTokenStream::Consume()
{
    readIndex = (readIndex + 1) % capacity;
    buffered--;
    history++;
    consumedCount++;
}

bool MacroTokenStream::Skip()
{
    if (buffered == 0)
        return false;
    Consume();
    return true;
}

bool MacroTokenStream::SkipIf(int32_t kind)
{
    const Token* token = PeekToken(0);
    if (token == &overflowToken || token->kind != kind)
        return false;
    Consume();
    return true;
}

bool MacroTokenStream::Rewind(int32_t count)
{
    if (count < 0 || count > history)
        return false;
    readIndex = ((readIndex - count) % capacity + capacity) % capacity;
    history -= count;
    buffered += count;
    consumedCount -= count;
    return true;
}

// Produces one token into the slot at the write index. When every usable
// slot holds a token, the oldest consumed one is overwritten; with none
// consumed there is no room and nothing is produced.
bool MacroTokenStream::ProduceSlot()
{
    if (history + buffered >= capacity) {
        if (history == 0)
            return false;
        history--;
    }
    RingSlot& slot = ring[(ringBase + writeIndex) % ringSize];
    slot.input = input->GetPosition();
    bool directive = Produce(slot.token, !handlerRunning);
    StoreSlot();
    if (directive)
        RunDirective(buffered - 1, 0);
    return true;
}

void MacroTokenStream::StoreSlot()
{
    writeIndex = (writeIndex + 1) % capacity;
    buffered++;
    written++;
}

// Runs the handler for the directive token `hidden` places after the read
// index, with `after` unread tokens behind it. The handler sees a ring of its
// own that starts at the directive's slot and ends before the unread tokens
// in front of it, so its reads never overwrite them. Afterwards the directive
// and what the handler consumed are gone (or, when it failed, replaced by one
// error token), and the tokens it left unread move down to the directive's
// slot. Further directives among them are handled the same way.
void MacroTokenStream::RunDirective(int32_t hidden, int32_t after)
{
    for (;;) {
        int32_t outerRead = readIndex;
        int32_t outerHistory = history;
        int64_t outerConsumed = consumedCount;
        int32_t directiveSlot = SlotAt(hidden);
        RingSlot directive = ring[directiveSlot];

        ringBase = directiveSlot;
        capacity = ringSize - hidden;
        readIndex = 1 % capacity;
        buffered = after;
        writeIndex = (1 + after) % capacity;
        history = 0;
        written = 1 + after;
        handlerRunning = true;
        bool taken = directiveHandler.Invoke();
        handlerRunning = false;

        Array<RingSlot> unread;
        for (int32_t i = 0; i < buffered; i++)
            unread.Add(ring[SlotAt(i)]);
        int32_t used = written < capacity ? written : capacity;
        int32_t first = taken ? 0 : 1;
        if (first + unread.Count() > capacity)
            unread.Resize(capacity - first);
        if (!taken) {
            RingSlot& slot = ring[directiveSlot];
            slot = directive;
            MakeError(slot.token, nullptr);
        }
        for (int32_t i = 0; i < unread.Count(); i++)
            ring[(directiveSlot + first + i) % ringSize] = unread[i];
        if (first + unread.Count() > used)
            used = first + unread.Count();
        int32_t survivors = capacity - used;

        ringBase = 0;
        capacity = ringSize;
        readIndex = outerRead;
        buffered = hidden + first + unread.Count();
        writeIndex = (readIndex + buffered) % capacity;
        history = outerHistory < survivors ? outerHistory : survivors;
        consumedCount = outerConsumed;

        if (!taken || unread.Count() == 0 || ring[SlotAt(hidden)].token.kind != directiveKind)
            return;
        after = unread.Count() - 1;
    }
}

void MacroTokenStream::SetLine(int32_t line, const String& name)
{
    int32_t lineEnds = 0;
    for (int32_t i = 0; i < buffered; i++) {
        RingSlot& slot = ring[SlotAt(i)];
        int32_t gap = slot.token.line - slot.input.line;
        if (gap > 0)
            lineEnds += gap;
        slot.token.line = line + lineEnds;
        if (!name.IsEmpty())
            slot.token.file = name;
    }
    input->SetPosition(line + lineEnds, name);
}

void MacroTokenStream::DropInjected()
{
    if (injected.Count() > nextInjected)
        injected.Resize(injected.Count() - 1);
}

// ---------------------------------------------------------------------------
// Macros and scopes

bool MacroTokenStream::DefineMacro(const String& name, Array<Token>& parameters, Array<Token>& body)
{
    if (!macros || macros->Find(name) >= 0)
        return false;
    MacroDef* macro = new MacroDef;
    macro->name = name;
    macro->depth = braceDepth;
    macro->active = 0;
    std::swap(macro->parameters, parameters);
    std::swap(macro->body, body);
    int32_t index = macros->FindOrAdd(name);
    macros->ValueAt(index).Reset(macro);
    latestDefinitionDepth = braceDepth;
    return true;
}

void MacroTokenStream::LeaveScope()
{
    if (braceDepth == 0)
        return; // a stray "}" closes no scope
    if (macros && latestDefinitionDepth >= braceDepth) {
        RemoveScopeMacros();
        latestDefinitionDepth--;
    }
    braceDepth--;
}

// Macros still expanding (a closing brace in a macro's own body or
// arguments) are kept aside until no expansion runs.
void MacroTokenStream::RemoveScopeMacros()
{
    int32_t i = 0;
    while (i < macros->Count()) {
        OwnPtr<MacroDef>& macro = macros->ValueAt(i);
        if (!macro || macro->depth < braceDepth) {
            i++;
            continue;
        }
        if (macro->active > 0)
            retired.Add(std::move(macro));
        if (macros->RemoveAt(i) < 0)
            break;
    }
}

// ---------------------------------------------------------------------------
// Production

// The next finished token: from the frames, the input or the injection
// queue, joined, with macros expanded unless suspended. Returns true, before
// any expansion, for a directive token that the handler should take.
bool MacroTokenStream::Produce(Token& out, bool allowDirective)
{
    for (;;) {
        if (hasHeldToken) {
            out.Assign(heldToken);
            hasHeldToken = false;
            return false;
        }
        bool fromExpansion = false;
        NextJoined(out, &fromExpansion);
        if (allowDirective && directiveKind >= 0 && out.kind == directiveKind && !fromExpansion &&
            frames.Count() == 0 && callNesting == 0)
            return true;
        if (suspension != 0 || !macros)
            return false;
        if (out.kind == kTokenOpenBrace) {
            EnterScope();
            return false;
        }
        if (out.kind == kTokenCloseBrace) {
            LeaveScope();
            return false;
        }
        if (out.kind != kTokenIdentifier)
            return false;
        int32_t index = macros->FindView(StringView(out.text, out.textLength, 0));
        if (index < 0)
            return false;
        MacroDef* macro = macros->ValueAt(index).Get();
        if (!macro || macro->active > 0)
            return false; // a recursive use stays an identifier
        if (frames.Count() == 0 && callNesting == 0) {
            outermost = TokenPosition{out.column, out.line, out.file};
            expansionCounter++;
            expansionTokens = 0;
        }
        if (!Expand(macro, out))
            return false;
    }
}

void MacroTokenStream::ReadInput(Token& out)
{
    input->GetToken(out);
    if (out.kind == kTokenEnd && nextInjected < injected.Count()) {
        int32_t column = out.column, line = out.line;
        String file = out.file;
        out.Assign(injected[nextInjected++]);
        out.column = column;
        out.line = line;
        out.file = file;
    }
}

const Token& MacroTokenStream::FrameToken(const ExpansionFrame& frame, int32_t index) const
{
    return frame.macro ? frame.macro->body[index] : arguments[index];
}

int32_t MacroTokenStream::FindParameter(const MacroDef* macro, const Token& name) const
{
    for (int32_t i = 0; i < macro->parameters.Count(); i++) {
        const Token& parameter = macro->parameters[i];
        if (parameter.kind == kTokenEllipsis ? TextIs(name, vaArgsName)
                                             : parameter.textLength > 0 && name.textLength == parameter.textLength &&
                                                   std::memcmp(name.text, parameter.text, size_t(name.textLength)) == 0)
            return i;
    }
    return -1;
}

void MacroTokenStream::PushFrame(int32_t next, int32_t end, int32_t argumentBase, MacroDef* macro)
{
    frames.Add(ExpansionFrame{next, end, argumentBase, macro});
}

void MacroTokenStream::PopFrame()
{
    ExpansionFrame frame = frames.Last();
    frames.Resize(frames.Count() - 1);
    if (frame.macro) {
        frame.macro->active--;
        arguments.Resize(frame.argumentBase);
    }
    if (frames.Count() == 0 && callNesting == 0)
        retired.Clear();
}

void MacroTokenStream::AbandonFrames()
{
    while (frames.Count() > 0)
        PopFrame();
}

// The next token from the innermost frame (popping used-up frames), or from
// the input when no frame is open, with special names and parameters
// replaced.
void MacroTokenStream::NextRaw(Token& out, bool* fromExpansion)
{
    for (;;) {
        if (frames.Count() == 0) {
            ReadInput(out);
            *fromExpansion = false;
            return;
        }
        int32_t top = frames.Count() - 1;
        ExpansionFrame& frame = frames[top];
        if (frame.next >= frame.end) {
            PopFrame();
            continue;
        }
        if (++expansionTokens > kMaxExpansionTokens) {
            AbandonFrames();
            out.Reset();
            out.column = outermost.column;
            out.line = outermost.line;
            out.file = outermost.file;
            MakeError(out, kMacroExpansionTooLong);
            *fromExpansion = false;
            return;
        }
        const Token& source = FrameToken(frame, frame.next++);
        if (source.marker & kMacroMarkerSkip)
            continue;
        out.Assign(source);
        *fromExpansion = true;
        if (out.kind != kTokenIdentifier || !ExpandSpecial(out, top))
            return;
    }
}

// Replaces a special name or a parameter in a token taken from frame
// frameIndex. Returns true when the caller should take the next token
// instead (an argument replay was pushed, or __VA_OPT was resolved).
bool MacroTokenStream::ExpandSpecial(Token& out, int32_t frameIndex)
{
    if (TextIs(out, lineName)) {
        out.FromInteger(uint64_t(int64_t(outermost.line)));
        return false;
    }
    if (TextIs(out, counterName)) {
        out.FromInteger(uint64_t(expansionCounter - 1));
        return false;
    }
    if (TextIs(out, fileName)) {
        out.FromString(outermost.file.CStr(), outermost.file.Length());
        return false;
    }
    if (TextIs(out, functionNameName)) {
        out.FromString(functionName.CStr(), functionName.Length());
        return false;
    }
    if (TextIs(out, selfNameName)) {
        if (selfName.IsEmpty())
            MakeError(out, nullptr);
        else
            out.SetText(selfName.CStr(), selfName.Length());
        return false;
    }
    ExpansionFrame frame = frames[frameIndex];
    MacroDef* macro = frame.macro;
    if (!macro)
        return false;
    if (IsVariadic(macro) && TextIs(out, vaCountName)) {
        out.FromInteger(uint64_t(macro->parameters.Last().marker));
        return false;
    }
    if (IsVariadic(macro) && TextIs(out, vaOptName)) {
        // __VA_OPT ( ... ): the tokens inside only when variadic arguments
        // were given; the closing parenthesis is marked to be skipped.
        int32_t open = frame.next;
        int32_t close = -1;
        if (open < frame.end && macro->body[open].kind == kTokenOpenParen) {
            int32_t depth = 0;
            for (int32_t i = open + 1; i < frame.end && close < 0; i++) {
                int32_t kind = macro->body[i].kind;
                if (kind == kTokenOpenParen)
                    depth++;
                else if (kind == kTokenCloseParen && depth-- == 0)
                    close = i;
            }
        }
        if (close < 0) {
            MakeError(out, nullptr);
            return false;
        }
        macro->body[close].marker |= kMacroMarkerSkip;
        frames[frameIndex].next = macro->parameters.Last().marker > 0 ? open + 1 : close + 1;
        return true;
    }
    if (TextIs(out, stringizeName)) {
        int32_t parameter = -1;
        if (frame.next < frame.end && macro->body[frame.next].kind == kTokenIdentifier)
            parameter = FindParameter(macro, macro->body[frame.next]);
        if (parameter < 0) {
            MakeError(out, nullptr);
            return false;
        }
        frames[frameIndex].next++;
        uint64_t range = macro->parameters[parameter].value;
        StringBuilder text;
        for (int32_t i = int32_t(range & 0xFFFFFFFF); i < int32_t(range >> 32); i++) {
            const Token& argument = arguments[i];
            bool spaced = argument.kind == kTokenAndAnd || argument.kind == kTokenOrOr;
            if (spaced)
                text.AppendChar(' ');
            TokenStream::AppendTokenText(argument, text);
            if (spaced)
                text.AppendChar(' ');
        }
        out.FromString(text.CStr(), text.Length());
        return false;
    }
    int32_t parameter = FindParameter(macro, out);
    if (parameter < 0)
        return false;
    uint64_t range = macro->parameters[parameter].value;
    PushFrame(int32_t(range & 0xFFFFFFFF), int32_t(range >> 32), arguments.Count(), nullptr);
    return true;
}

// NextRaw, then joins: a token from an expansion followed, in the innermost
// frame that still has tokens, by __concat takes the token after it.
void MacroTokenStream::NextJoined(Token& out, bool* fromExpansion)
{
    NextRaw(out, fromExpansion);
    while (*fromExpansion && !concatName.IsEmpty()) {
        int32_t f = frames.Count() - 1;
        while (f >= 0 && frames[f].next >= frames[f].end)
            f--;
        if (f < 0)
            return;
        const Token& after = FrameToken(frames[f], frames[f].next);
        if (after.kind != kTokenIdentifier || (after.marker & kMacroMarkerSkip) || !TextIs(after, concatName))
            return;
        frames[f].next++;
        Token right;
        bool rightFromExpansion;
        NextRaw(right, &rightFromExpansion);
        bool joinable = (out.kind == kTokenIdentifier || out.kind == kTokenInteger) &&
                        (right.kind == kTokenIdentifier || right.kind == kTokenInteger);
        if (!joinable) {
            // The rest of a failed chain joins into the same error.
            MakeError(out, nullptr);
            continue;
        }
        StringBuilder text;
        for (const Token* part : {&out, &right}) {
            if (part->kind == kTokenInteger)
                text.AppendFormat("%llu", static_cast<unsigned long long>(part->value));
            else
                text.AppendView(part->text, part->textLength);
        }
        out.kind = kTokenIdentifier;
        out.value = 0;
        out.suffix = 0;
        out.SetText(text.CStr(), text.Length());
    }
}

// Starts an expansion of the macro named by the token; false, with the
// token turned into an error, when the call is malformed.
bool MacroTokenStream::Expand(MacroDef* macro, Token& name)
{
    if (callNesting >= kMaxCallNesting) {
        MakeError(name, kMacroNestingTooDeep);
        return false;
    }
    macro->active++;
    Array<Token> collected;
    if (macro->parameters.Count() > 0) {
        callNesting++;
        const char* message = nullptr;
        bool called = CollectArguments(macro, collected, &message);
        callNesting--;
        if (!called) {
            macro->active--;
            MakeError(name, message);
            if (frames.Count() == 0 && callNesting == 0)
                retired.Clear();
            return false;
        }
    }
    if (macro->body.Count() == 0) {
        macro->active--;
        return true;
    }
    int32_t base = arguments.Count();
    for (Token& parameter : macro->parameters)
        parameter.value += uint64_t(uint32_t(base)) | (uint64_t(uint32_t(base)) << 32);
    for (Token& argument : collected)
        arguments.Add(argument);
    PushFrame(0, macro->body.Count(), base, macro);
    return true;
}

static void SetArgumentRange(Token& parameter, int32_t first, int32_t end)
{
    parameter.value = uint64_t(uint32_t(first)) | (uint64_t(uint32_t(end)) << 32);
}

// Reads "(" and the arguments up to the matching ")", each token produced
// (and so expanded) as it is read. Fixed arguments end at top-level commas;
// in the variadic part the commas stay and count the arguments. Ranges are
// stored in the parameters relative to `collected`. An error token among
// the arguments fails the call and passes its message on.
bool MacroTokenStream::CollectArguments(MacroDef* macro, Array<Token>& collected, const char** message)
{
    Token token;
    Produce(token, false);
    if (token.kind != kTokenOpenParen) {
        heldToken.Assign(token);
        hasHeldToken = true;
        return false;
    }
    Array<Token>& parameters = macro->parameters;
    bool emptyList = HasEmptyParameterList(macro);
    bool variadic = IsVariadic(macro);
    int32_t fixed = emptyList ? 0 : parameters.Count() - (variadic ? 1 : 0);
    int32_t given = 0; // fixed arguments closed so far
    int32_t start = 0;
    int32_t variadicStart = 0;
    int32_t variadicCommas = 0;
    bool variadicBegun = false;
    bool tooMany = false;
    int32_t depth = 0;
    for (;;) {
        Produce(token, false);
        if (token.kind == kTokenEnd || token.kind == kTokenError) {
            *message = token.error;
            return false;
        }
        if (token.kind == kTokenCloseParen && depth == 0)
            break;
        if (token.kind == kTokenOpenParen)
            depth++;
        else if (token.kind == kTokenCloseParen)
            depth--;
        if (token.kind == kTokenComma && depth == 0) {
            if (given < fixed) {
                SetArgumentRange(parameters[given++], start, collected.Count());
                start = collected.Count();
                if (given == fixed) {
                    variadicStart = start;
                    variadicBegun = variadic;
                }
                continue;
            }
            if (!variadic) {
                tooMany = true;
                continue;
            }
            variadicCommas++;
        }
        if (given >= fixed) {
            if (variadic)
                variadicBegun = true;
            else
                tooMany = true;
        }
        collected.Add(token);
    }
    if (given < fixed) {
        SetArgumentRange(parameters[given++], start, collected.Count());
        variadicStart = collected.Count();
    }
    if (variadic) {
        SetArgumentRange(parameters.Last(), variadicStart, collected.Count());
        parameters.Last().marker = variadicBegun ? variadicCommas + 1 : 0;
    }
    return !tooMany && given == fixed;
}
