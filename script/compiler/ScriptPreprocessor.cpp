// The compiler's side of the macro token stream: `macro` directives (macro
// definitions and conditional compilation), the skipping of inactive text,
// the "#line" directive and attribute lists. The stream calls
// HandleDirective after it consumed the `macro` keyword; the handler reads
// the rest with expansion suspended.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

// State of one entry in conditionalStack: whether its current branch is being read, whether some
// branch was already chosen, and whether the final `else` was seen. A true `if` gives 3 and a
// false one 0; a following `else` turns these into 6 (skipped) and 7 (read).
enum ConditionalBits : int32_t { Cond_Active = 1, Cond_Taken = 2, Cond_Else = 4 };

static constexpr int32_t Tok_Else = 74;
static constexpr int32_t Tok_If = 77;
static constexpr int32_t Tok_MacroKeyword = 159;
static constexpr int32_t Tok_EndMacro = 160;
static constexpr int32_t Tok_EndIf = 161;

void ScriptCompiler::PrepareMacroStream()
{
    macroStream->SetDefaultSpecialNames();
    macroStream->SetMacroTable(&macros);
    macroStream->SetDirectiveKind(Tok_MacroKeyword);
    // The lambda captures this compiler, so the stream must not call the handler after the
    // compiler is gone.
    macroStream->directiveHandler = Delegate<bool()>::FromLambda([this]() { return HandleDirective(0, false); });
}

// Looking at the top entry is enough: conditionals nested in skipped text are never pushed, only
// counted in skippedConditionalDepth.
bool ScriptCompiler::IsConditionActive() const
{
    return conditionalStack.count == 0 || (conditionalStack.Last() & Cond_Active);
}

// The value of a directive condition: folded, then its integer value (-1
// when it has none).
int32_t ScriptCompiler::EvaluateCondition(AstNode* expression)
{
    // Made by the first condition and kept for the later ones. The context gets no reporters here.
    if (!directiveProgram.Get())
        directiveProgram.Reset(new ScriptProgram(false));
    CompileContext context(*directiveProgram.Get());
    // Folding may put another node in the expression's place. The holder gives it a parent to be
    // replaced in, and the result is read from Child(0) rather than from the original pointer.
    AstNode holder(AST_EXPR);
    holder.AddChild(expression);
    while (holder.Fold(context)) {
    }
    return holder.Child(0)->GetIntValue(context);
}

// "(" expression ")" of `if` and `else if`; false after an error.
bool ScriptCompiler::ParseCondition(int32_t depth, int32_t* value)
{
    if (!Expect(SkipIf(Tok_OpenParen), "expected `('"))
        return false;
    AstNode* expression = ParseExpression(depth);
    if (!expression)
        return false;
    if (!Expect(SkipIf(Tok_CloseParen), "expected `)'")) {
        // The expression has not been handed to the holder in EvaluateCondition yet, so it must be
        // deleted here.
        delete expression;
        return false;
    }
    *value = EvaluateCondition(expression);
    return true;
}

// Returns at once for an active branch; otherwise it consumes tokens until a directive ends the
// skipping or the input ends. noPush is for `else` and `else if`, whose entry is already on the
// stack.
bool ScriptCompiler::SkipInactive(bool active, int32_t depth, bool noPush)
{
    if (!noPush)
        conditionalStack.Add(active ? Cond_Active | Cond_Taken : 0);
    if (active)
        return true;
    // Measured after the push, so a smaller count later means that this conditional's own end was
    // reached. With a level of 2, its end directive leaves 1.
    int32_t level = conditionalStack.count;
    for (;;) {
        const Token* token = Next();
        if (token->kind == Tok_End || token->kind == kTokenError)
            return true;
        if (token->kind != Tok_MacroKeyword)
            continue;
        if (!HandleDirective(depth + 1, true))
            return false;
        // The second test covers an `else` or `else if` that made the entry active, as long as no
        // nested skipped conditional is open.
        if (conditionalStack.count < level || (skippedConditionalDepth == 0 && IsConditionActive()))
            return true;
    }
}

bool ScriptCompiler::HandleDirective(int32_t depth, bool skipping)
{
    if (!CheckDepth(depth))
        return false;
    // RunDirective returns from many places; adjusting the suspension around this one call keeps
    // the two changes paired on failure too.
    macroStream->AdjustSuspension(false);
    bool ok = RunDirective(depth, skipping);
    macroStream->AdjustSuspension(true);
    return ok;
}

bool ScriptCompiler::RunDirective(int32_t depth, bool skipping)
{
    int32_t kind = PeekKind();
    if (kind == Tok_EndIf) {
        Next();
        // Closes a conditional that was only counted while skipping, so the stack stays as it is.
        if (skipping && skippedConditionalDepth > 0) {
            skippedConditionalDepth--;
            return true;
        }
        if (!Expect(conditionalStack.count > 0, "unexpected conditional endif"))
            return false;
        conditionalStack.RemoveAt(conditionalStack.count - 1);
        return true;
    }
    if (kind != Tok_If && kind != Tok_Else)
        return ParseMacroDefinition(skipping);
    Next();
    bool isElse = kind == Tok_Else;
    bool isElseIf = isElse && SkipIf(Tok_If);
    if (isElse && !Expect(conditionalStack.count > 0, "unexpected conditional else"))
        return false;
    // A nested conditional in skipped text is counted, and its branches change nothing. Its
    // condition is never evaluated: the tokens stay in the stream, and the loop in SkipInactive
    // drops them.
    if (skipping && (!isElse || skippedConditionalDepth > 0)) {
        if (!isElse)
            skippedConditionalDepth++;
        return true;
    }
    if (isElse && !Expect(!(conditionalStack.Last() & Cond_Else), "else after else"))
        return false;
    if (isElse && !isElseIf) {
        int32_t& top = conditionalStack.Last();
        // The `else` text is read only when no earlier branch was chosen.
        top = (top & Cond_Taken) ? Cond_Taken | Cond_Else : Cond_Active | Cond_Taken | Cond_Else;
        return SkipInactive(top & Cond_Active, depth, true);
    }
    int32_t value = -1;
    if (!ParseCondition(depth, &value))
        return false;
    // Only a positive value counts as true, so a condition without an integer value, which gives
    // -1, is false just like 0.
    if (!isElse)
        return SkipInactive(value > 0, depth, false);
    // The condition of an `else if` is parsed even when an earlier branch was chosen, but then it
    // has no effect: an entry of 3 becomes 2 and stays inactive. An entry of 0 becomes 3 if the
    // value is positive.
    int32_t& entry = conditionalStack.Last();
    if (entry & Cond_Taken)
        entry &= ~Cond_Active;
    else if (value > 0)
        entry |= Cond_Active | Cond_Taken;
    return SkipInactive(entry & Cond_Active, depth, true);
}

// Parameter list after "(": identifiers and a final "..."; an empty list
// is one empty parameter. The end of input ends the list with an error.
bool ScriptCompiler::ParseMacroParameters(Array<Token>& parameters)
{
    // The caller only peeked at the parenthesis, so it is consumed here.
    Next();
    if (SkipIf(Tok_CloseParen)) {
        // Keeps `name()` apart from a name without parentheses, which reaches DefineMacro with no
        // parameters at all.
        Token empty;
        empty.kind = 0;
        parameters.Add(empty);
        return true;
    }
    for (;;) {
        const Token* token = Next();
        switch (token->kind) {
        case Tok_CloseParen:
            return true;
        case Tok_End:
        case kTokenError:
            return ExpectPrevious(false, "expected `)'");
        case Tok_Ellipsis:
            parameters.Add(*token);
            return ExpectPrevious(Next()->kind == Tok_CloseParen, "expected `)'");
        case Tok_Comma:
            // Rejects a trailing comma, as in `(a,)`.
            if (!ExpectPrevious(PeekKind() != Tok_CloseParen, "expected argument"))
                return false;
            break;
        case Tok_Ident:
            parameters.Add(*token);
            break;
        default:
            break;
        }
    }
}

bool ScriptCompiler::ParseMacroDefinition(bool skipping)
{
    const Token* nameToken = Peek();
    if (!Expect(nameToken->kind == Tok_Ident, "expected identifier"))
        return false;
    // Name and position are saved before the stream moves on; a redefinition is found only after
    // the whole body was read, yet is reported at the name.
    String name = Intern(nameToken->text, nameToken->textLength);
    SourcePosition namePosition = CurrentPosition();
    Next();
    Array<Token> parameters;
    if (PeekKind() == Tok_OpenParen && !ParseMacroParameters(parameters))
        return false;
    // There are two forms of body: after an assignment sign it runs to the next semicolon,
    // otherwise to the end-of-macro token, so that it may contain semicolons.
    int32_t end = SkipIf(Tok_Assign) ? Tok_Semicolon : Tok_EndMacro;
    Array<Token> body;
    for (;;) {
        const Token* token = Next();
        if (token->kind == end || token->kind == Tok_End || token->kind == kTokenError)
            break;
        body.Add(*token);
    }
    // Even in skipped text the definition is read to its end, so that SkipInactive does not take
    // tokens of its body for directives.
    if (skipping)
        return true;
    if (!macroStream->DefineMacro(name, parameters, body)) {
        StringBuilder message;
        message.AppendFormat("illegal macro redefinition: `%s'", name.CStr());
        // Silent during speculative parsing and after the source's first failure; the directive
        // fails in each case.
        if (speculationDepth < 1 && !sourceFailed) {
            sourceFailed = true;
            Report(message.CStr(), namePosition);
        }
        return false;
    }
    return true;
}

bool ScriptCompiler::ParseLineDirective(int32_t line)
{
    const Token* word = Next();
    if (!ExpectPrevious(word->kind == Tok_Ident && word->line == line, "directive must start with an identifier"))
        return false;
    if (!word->TextEquals("line")) {
        StringBuilder message;
        message.AppendFormat("unknown directive: `%s'", word->text);
        return ExpectPrevious(false, message.CStr());
    }
    const Token* number = Next();
    if (!ExpectPrevious(number->kind == Tok_Integer && number->line == line, "line number expected"))
        return false;
    int32_t newLine = int32_t(number->value);
    String file;
    // The file name is optional, and a string on a later line belongs to the ordinary text.
    if (PeekKind() == Tok_String && Peek()->line == line)
        file = String::StringFromChars(Next()->text, -1);
    macroStream->SetLine(newLine - 1, file);
    return true;
}

bool ScriptCompiler::ParseAttributeList()
{
    if (!ExpectPrevious(Next()->kind == Tok_OpenBracket, "not an attribute list"))
        return false;
    Array<Token> tokens;
    int32_t nesting = 1;
    for (;;) {
        const Token* token = Next();
        if (!ExpectPrevious(token->kind != Tok_End && token->kind != kTokenError, "unexpected end of attribute list"))
            return false;
        if (token->kind == Tok_OpenBracket)
            nesting++;
        // Only the outermost brackets are dropped: `[a[1]]` stores the four tokens a, [, 1 and ].
        if (token->kind == Tok_CloseBracket && --nesting == 0)
            break;
        tokens.Add(*token);
    }
    // Assigned only once the list is complete, so a failed one leaves the earlier pending
    // attributes untouched.
    pendingAttributes = static_cast<Array<Token>&&>(tokens);
    return true;
}
