// MacroTokenStream: the script compiler's view of a source text. It sits on
// a TokenStream in script mode and gives the parser a ring of tokens that can
// be peeked, consumed and stepped back over, expanding Orlim macros on the
// way: object-like and function-like macros (variadic ones included), the
// special names (__LINE, __FILE, __COUNTER, __func, __self, __VA_ARGS,
// __VA_COUNT, __VA_OPT, __stringize, __concat, each configurable), macros
// local to a brace scope, and a hook for the compiler's `macro` statements.
//
// The compiler owns the macro table and the directive handler: the stream
// calls the handler (only for a directive token read from the source, never
// from an expansion or a macro's arguments), and the handler reads the rest
// of the statement through this same stream, bracketing its reads with
// AdjustSuspension(false) and AdjustSuspension(true) so nothing is expanded
// meanwhile, and enters definitions with DefineMacro.
//
// The ring holds a fixed number of tokens (the compiler asks for 128),
// allocated once: unread ones and, behind them, consumed ones kept for
// Rewind. Producing a token overwrites the oldest consumed one; Rewind never
// reaches an overwritten slot, and a lookahead that would need more slots
// than the ring has yields an error token instead of overwriting unread ones.
// Every failure becomes an error token (kind -2) at its place; the stream
// prints nothing. One thread at a time.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Lex/TokenStream.h"

#include <cstdint>

// One defined macro; owned by the macro table.
struct MacroDef {
    String name;
    int32_t depth;  // brace depth of the definition
    int32_t active; // expansions of it running
    // None for an object-like macro; one token of kind 0 for an empty list;
    // a last token of kind 10 ("...") makes it variadic. While it expands,
    // each parameter's value holds its argument range (first index in the
    // low 32 bits, end in the high 32 bits) and the marker of "..." the
    // number of variadic arguments.
    Array<Token> parameters;
    Array<Token> body;
};

using MacroTable = HashMap<String, OwnPtr<MacroDef>>;

// Marker bit of a token that an expansion skips (the ")" closing __VA_OPT).
static constexpr int32_t kMacroMarkerSkip = 0x40000000;

// Error messages of limits that keep bad sources from running away.
extern const char* const kMacroTooManyBuffered; // "too many buffered tokens"
extern const char* const kMacroNestingTooDeep;  // "macro nesting too deep"
extern const char* const kMacroExpansionTooLong; // "macro expansion too long"

class MacroTokenStream {
public:
    // Calls of function-like macros nested in each other's arguments.
    static constexpr int32_t kMaxCallNesting = 128;
    // Tokens one outermost expansion may produce; nested macros that each
    // use the next twice would otherwise run for hours.
    static constexpr int64_t kMaxExpansionTokens = 1000000;

    // Switches the input to raw mode; the handler returns false until bound.
    MacroTokenStream(TokenStream* input, int32_t ringSize);
    ~MacroTokenStream();
    MacroTokenStream(const MacroTokenStream&) = delete;
    MacroTokenStream& operator=(const MacroTokenStream&) = delete;

    // Setup by the compiler. Special names left empty are not recognised.
    void SetSpecialNames(const String& line, const String& file, const String& counter, const String& function,
                         const String& self);
    void SetVariadicNames(const String& arguments, const String& count, const String& optional);
    void SetJoinNames(const String& stringize, const String& concat);
    // All ten special names with their usual texts ("__LINE", ...).
    void SetDefaultSpecialNames();
    void SetMacroTable(MacroTable* table) { macros = table; }
    void SetDirectiveKind(int32_t kind) { directiveKind = kind; }
    void SetFunctionName(const String& name) { functionName = name; }
    void SetSelfName(const String& name) { selfName = name; }

    // The next token, consumed; valid until its ring slot is reused.
    const Token* GetToken();
    // The unread token `ahead` places on (0: the next), not consumed. An
    // error token when the ring cannot hold that many unread tokens.
    const Token* PeekToken(int32_t ahead = 0);
    TokenPosition PeekPosition();
    // Consumes the next buffered token; false when none is buffered.
    bool Skip();
    // Consumes the next token when it has the kind; true when it did.
    bool SkipIf(int32_t kind);
    // Steps back over count consumed tokens; false, changing nothing, when
    // the ring no longer holds them all.
    bool Rewind(int32_t count);
    int64_t GetConsumedCount() const { return consumedCount; }

    // Takes the parameter and body tokens over (the arrays are swapped).
    // False without a table or when the name is defined already.
    bool DefineMacro(const String& name, Array<Token>& parameters, Array<Token>& body);
    void EnterScope() { braceDepth++; }
    // Removes the macros of the closing scope and lowers the depth.
    void LeaveScope();

    // true adds 1, false subtracts 1; expansion is off while the counter is
    // not 0 (handlers call false first, then true).
    void AdjustSuspension(bool resume) { suspension += resume ? 1 : -1; }
    // Tokens delivered, in order, once the input is exhausted.
    void Inject(const Token& token) { injected.Add(token); }
    void DropInjected();
    // Re-bases the unread tokens and the input on a line directive.
    void SetLine(int32_t line, const String& name);

    // The compiler's handler of its `macro` statements; true when it took
    // the statement, false makes the directive an error token.
    Delegate<bool()> directiveHandler;

private:
    struct RingSlot {
        Token token;
        TokenPosition input; // the input's position when the token was produced
    };
    // A running expansion (macro set) or an argument replay (macro null).
    // next and end index the macro's body or the argument tokens.
    struct ExpansionFrame {
        int32_t next;
        int32_t end;
        int32_t argumentBase; // argument tokens are cut back to it when popped
        MacroDef* macro;
    };

    // Ring.
    int32_t SlotAt(int32_t offset) const;
    const Token* ErrorAtInput(const char* message);
    bool ProduceSlot();
    void StoreSlot();
    void RunDirective(int32_t hidden, int32_t after);
    void Consume();

    // Production.
    bool Produce(Token& out, bool allowDirective);
    void ReadInput(Token& out);
    void NextRaw(Token& out, bool* fromExpansion);
    void NextJoined(Token& out, bool* fromExpansion);
    bool ExpandSpecial(Token& out, int32_t frameIndex);
    bool Expand(MacroDef* macro, Token& name);
    bool CollectArguments(MacroDef* macro, Array<Token>& arguments, const char** message);
    void PushFrame(int32_t next, int32_t end, int32_t argumentBase, MacroDef* macro);
    void PopFrame();
    void AbandonFrames();
    const Token& FrameToken(const ExpansionFrame& frame, int32_t index) const;
    int32_t FindParameter(const MacroDef* macro, const Token& name) const;
    void RemoveScopeMacros();

    TokenStream* input;
    Array<RingSlot> ring;
    int32_t ringSize;
    int32_t ringBase; // first usable slot
    int32_t readIndex;
    int32_t writeIndex;
    int32_t buffered; // unread tokens from readIndex on
    int32_t history;  // consumed tokens kept behind readIndex
    int32_t capacity; // slots usable now (fewer while a handler runs)
    int32_t written;  // slots written since the handler started
    int64_t consumedCount;
    Token overflowToken;
    Token heldToken; // a produced token that a failed macro call read ahead
    bool hasHeldToken;

    Array<Token> injected;
    int32_t nextInjected;

    MacroTable* macros;
    Array<Token> arguments; // collected arguments of the running expansions
    StackArray<ExpansionFrame, 32> frames;
    Array<OwnPtr<MacroDef>> retired; // removed while expanding; freed when idle

    int32_t braceDepth;
    int32_t latestDefinitionDepth;
    int32_t suspension;
    bool handlerRunning;
    int32_t directiveKind;
    int32_t callNesting;
    int64_t expansionTokens;

    TokenPosition outermost;
    int64_t expansionCounter;

    String lineName, fileName, counterName, functionNameName, selfNameName;
    String vaArgsName, vaCountName, vaOptName;
    String stringizeName, concatName;
    String functionName, selfName;
};
