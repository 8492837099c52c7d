// Statements: blocks and function bodies, labels, defer, the control-flow
// statements, return values and switch bodies. Every statement opens the
// scope it lives in (blocks and `if` kind 4, loops 5, switches 7, function
// bodies 6) and restores the previous scope on every way out; a failure
// deletes what the statement built and returns null up to the caller.
// A statement that is no keyword statement is a declaration or an
// expression (ParseDeclarationOrExpression).
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"
#include "script/compiler/StatementNodes.h"

#include <cstring>

// Statement keywords of the script keyword table.
enum StatementToken : int32_t {
    Tok_Break = 68, Tok_Case = 69, Tok_Default = 70, Tok_Continue = 71, Tok_Do = 73, Tok_Else = 74,
    Tok_For = 75, Tok_If = 77, Tok_Goto = 78, Tok_Return = 82, Tok_Switch = 84, Tok_While = 86,
    Tok_Defer = 139, Tok_NoBreak = 146,
};

// The statement kinds that set a block's has-statements mark.
static bool IsControlToken(int32_t kind)
{
    switch (kind) {
    case Tok_OpenBrace: case Tok_Break: case Tok_Continue: case Tok_Do: case Tok_For: case Tok_If:
    case Tok_Goto: case Tok_Return: case Tok_Switch: case Tok_While:
        return true;
    default: return false;
    }
}

// A new scope of kind under the current one, made current; the parent keeps
// it alive.
static NamedScope* OpenScope(ScriptCompiler& compiler, int32_t kind)
{
    RefPtr<NamedScope> scope(new NamedScope(compiler.currentScope, kind));
    compiler.currentScope->children.Add(scope);
    compiler.currentScope = scope.Get();
    return scope.Get();
}

// Statement kinds get the node class that generates their code.
static AstNode* NewStatement(ScriptCompiler& compiler, int16_t kind, const SourcePosition& position)
{
    return NewStatementNode(kind, compiler.currentScope, position);
}

static AstNode* NewResolved(ScriptCompiler& compiler, int16_t kind, const SourcePosition& position)
{
    AstNode* node = NewStatement(compiler, kind, position);
    node->nodeFlags |= kNodeResolved;
    return node;
}

static AstBlock* NewBlock(ScriptCompiler& compiler, int16_t kind, const SourcePosition& position)
{
    AstBlock* block = kind == AST_FUNC_BODY ? new AstFuncBody(position) : new AstBlock(kind, position);
    block->scope = compiler.currentScope;
    return block;
}

// Reports at a given position unless speculating; false.
static bool ReportAt(ScriptCompiler& compiler, const char* message, const SourcePosition& position)
{
    if (compiler.speculationDepth < 1 && !compiler.sourceFailed) {
        compiler.sourceFailed = true;
        compiler.Report(message, position);
    }
    return false;
}

static bool InsideScope(const NamedScope* scope, int32_t kind, int32_t otherKind)
{
    for (; scope; scope = scope->parent)
        if (scope->kind == kind || scope->kind == otherKind)
            return true;
    return false;
}

// A header written without parentheses ends at the first "{" outside
// parentheses and brackets, which opens the body. While the header is read
// that brace reads as the end of input, so that a name right before it
// (while i < n { ... }) is not taken for a typed struct literal; the brace
// is an unread token of the stream's ring, which keeps it in place until
// it is read. Restore gives it back before the body is parsed.
class HeaderEnd {
public:
    // semicolons: how many ";" the header holds outside parentheses (two in
    // a for header); one more ends the search.
    HeaderEnd(ScriptCompiler& compiler, bool parenthesized, int32_t semicolons)
    {
        int32_t depth = 0;
        for (int32_t ahead = 0; !parenthesized && ahead < ScriptCompiler::kTokenRingSize / 2; ahead++) {
            const Token* token = compiler.Peek(ahead);
            if (token->kind == Tok_End || (depth == 0 && token->kind == Tok_CloseBrace))
                return;
            if (depth == 0 && token->kind == Tok_Semicolon && semicolons-- == 0)
                return;
            if (token->kind == Tok_OpenParen || token->kind == Tok_OpenBracket)
                depth++;
            else if ((token->kind == Tok_CloseParen || token->kind == Tok_CloseBracket) && depth > 0)
                depth--;
            else if (depth == 0 && token->kind == Tok_OpenBrace) {
                brace = const_cast<Token*>(token);
                brace->kind = Tok_End;
                return;
            }
        }
    }
    ~HeaderEnd() { Restore(); }
    HeaderEnd(const HeaderEnd&) = delete;
    HeaderEnd& operator=(const HeaderEnd&) = delete;

    void Restore()
    {
        if (brace)
            brace->kind = Tok_OpenBrace;
        brace = nullptr;
    }

private:
    Token* brace = nullptr;
};

// Requires the token kind at the current position and consumes it.
static bool Require(ScriptCompiler& compiler, int32_t kind, const char* message)
{
    if (!compiler.Expect(compiler.PeekKind() == kind, message))
        return false;
    compiler.Next();
    return true;
}

// ---------------------------------------------------------------------------
// Blocks

// The implicit epilogue of a state function's body: a deferred call of
// end_state naming the state, skipped by state breaks.
static void AddStateEpilogue(ScriptCompiler& compiler, AstBlock* block, const String& functionName)
{
    const char* name = functionName.CStr();
    const char* colon = strrchr(name, ':');
    String state = compiler.Intern(colon ? colon + 1 : name, -1);
    SourcePosition position = block->position;
    AstNode* call = NewExpressionNode(AST_CALL, position);
    call->scope = compiler.currentScope;
    call->AddChild(compiler.NewIdentifier(compiler.Intern("end_state", -1), position));
    call->AddChild(compiler.NewIdentifier(state, position));
    AstNode* statement = compiler.NewNode(AST_EXPR, position);
    statement->modifiers |= kModifierStateBreakSafe;
    statement->AddChild(call);
    AstNode* defer = NewStatement(compiler, AST_DEFER, position);
    defer->AddChild(statement);
    compiler.currentScope->statements.Add(statement);
    block->AddChild(defer);
}

// "name :" at the current token: the label, entered once in the scope's
// label table.
static bool ParseLabel(ScriptCompiler& compiler, AstBlock* block)
{
    const Token* token = compiler.Next();
    compiler.Next();
    AstLabel* label = new AstLabel(compiler.Intern(token->text, token->textLength), ScriptCompiler::PositionOf(token));
    label->scope = compiler.currentScope;
    if (!compiler.DeclareLabel(label->name, label)) {
        delete label;
        return false;
    }
    block->AddChild(label);
    return true;
}

static bool ParseDefer(ScriptCompiler& compiler, AstBlock* block, int32_t depth)
{
    AstNode* defer = NewStatement(compiler, AST_DEFER, ScriptCompiler::PositionOf(compiler.Next()));
    AstNode* statement = compiler.ParseStatement(depth + 1);
    if (!statement) {
        delete defer;
        return false;
    }
    defer->AddChild(statement);
    compiler.currentScope->statements.Add(statement);
    block->AddChild(defer);
    return true;
}

// One item of a block's statement list; false after an error.
static bool ParseBlockItem(ScriptCompiler& compiler, AstBlock* block, int32_t depth)
{
    int32_t kind = compiler.PeekKind();
    AstNode* statement = nullptr;
    if (kind == Tok_Ident && compiler.PeekKind(1) == Tok_Colon)
        return ParseLabel(compiler, block);
    if (kind == Tok_Semicolon) {
        compiler.Next();
        return true;
    }
    if (kind == Tok_Hash)
        return compiler.ParseLineDirective(compiler.Next()->line);
    if (kind == Tok_Defer)
        return ParseDefer(compiler, block, depth);
    if (IsControlToken(kind)) {
        compiler.openBlocks.Last().hasStatements = true;
        statement = compiler.ParseStatement(depth + 1);
    } else if (kind == Tok_StaticAssert) {
        statement = compiler.ParseStatement(depth + 1);
    } else if (kind == Tok_Typedef || kind == Tok_Using) {
        statement = kind == Tok_Typedef ? compiler.ParseTypedef(depth + 1) : compiler.ParseUsing(depth + 1);
    } else {
        statement = kind == Tok_String ? compiler.ParseStatement(depth + 1)
                                       : compiler.ParseDeclarationOrExpression(depth + 1, false, false);
        if (statement && statement->kind != AST_BLOCK && statement->kind != AST_VAR_DECL_LIST) {
            AstNode* wrapped = compiler.NewNode(AST_EXPR, statement->position);
            wrapped->AddChild(statement);
            statement = wrapped;
            compiler.openBlocks.Last().hasStatements = true;
        }
        if (statement && kind != Tok_String)
            compiler.SkipIf(Tok_Semicolon);
    }
    if (!statement)
        return false;
    block->AddChild(statement);
    return true;
}

AstNode* ScriptCompiler::ParseBlock(int32_t depth, bool functionBody, bool startAtCurrent, bool stateFunction,
                                    const String& functionName, bool keepEndToken, bool implicitBlock)
{
    if (!CheckDepth(depth))
        return nullptr;
    NamedScope* previous = currentScope;
    NamedScope* scope = OpenScope(*this, functionBody ? Scope_FunctionBody : Scope_Block);
    if (functionName.Length() > 0)
        scope->name = Intern(functionName);
    openBlocks.Add(OpenBlock{scope, false, implicitBlock});
    const Token* start = startAtCurrent ? Peek() : Next();
    AstBlock* block = NewBlock(*this, functionBody ? AST_FUNC_BODY : AST_BLOCK, PositionOf(start));
    if (functionBody && stateFunction)
        AddStateEpilogue(*this, block, functionName);
    bool ok = true;
    for (;;) {
        int32_t kind = PeekKind();
        if (kind == Tok_CloseBrace || kind == Tok_Case || kind == Tok_Default) {
            block->endPosition = PositionOf(Peek());
            if (kind == Tok_CloseBrace && !keepEndToken)
                Next();
            break;
        }
        if (!ParseBlockItem(*this, block, depth)) {
            ok = false;
            break;
        }
    }
    openBlocks.RemoveAt(openBlocks.count - 1);
    currentScope = previous;
    if (!ok) {
        delete block;
        return nullptr;
    }
    // An empty block has nothing left to resolve.
    if (block->ChildCount() == 0)
        block->nodeFlags |= kNodeResolved;
    return block;
}

AstNode* ScriptCompiler::ParseFunctionBody(int32_t depth, bool stateFunction, const String& functionName)
{
    return ParseBlock(depth + 1, true, false, stateFunction, functionName, false, false);
}

AstNode* ScriptCompiler::ParseImplicitBlock(int32_t depth)
{
    return ParseBlock(depth, false, true, false, String(), false, true);
}

// ---------------------------------------------------------------------------
// Statements

// A statement that starts with a string literal prints it: the string and
// its comma-separated arguments become a call of printf.
static AstNode* ParsePrintStatement(ScriptCompiler& compiler, int32_t depth)
{
    const Token* first = compiler.Peek();
    SourcePosition position = ScriptCompiler::PositionOf(first);
    StringBuilder joined;
    while (compiler.PeekKind() == Tok_String) {
        const Token* part = compiler.Next();
        joined.AppendView(part->text, part->textLength);
    }
    AstCall* call = new AstCall(position);
    call->scope = compiler.currentScope;
    call->AddChild(compiler.NewIdentifier(compiler.Intern("printf", -1), position));
    AstText* text = new AstText(AST_STRING_LIT, compiler.Intern(joined.ToString()), position);
    text->scope = compiler.currentScope;
    text->nodeFlags |= kNodeResolved;
    call->AddChild(text);
    while (compiler.SkipIf(Tok_Comma)) {
        AstNode* argument = compiler.ParseAssignment(depth + 1);
        if (!argument) {
            delete call;
            return nullptr;
        }
        call->AddChild(argument);
    }
    compiler.SkipIf(Tok_Semicolon);
    return call;
}

static AstNode* ParseJump(ScriptCompiler& compiler, int32_t kind)
{
    const Token* keyword = compiler.Next();
    SourcePosition position = ScriptCompiler::PositionOf(keyword);
    bool allowed = kind == Tok_Break ? InsideScope(compiler.currentScope, Scope_Loop, Scope_Switch)
                                     : InsideScope(compiler.currentScope, Scope_Loop, Scope_Loop);
    if (!allowed) {
        ReportAt(compiler, kind == Tok_Break ? "illegal break" : "illegal continue", position);
        return nullptr;
    }
    compiler.SkipIf(Tok_Semicolon);
    return NewResolved(compiler, kind == Tok_Break ? AST_BREAK : AST_CONTINUE, position);
}

static AstNode* ParseGoto(ScriptCompiler& compiler)
{
    SourcePosition position = ScriptCompiler::PositionOf(compiler.Next());
    const Token* name = compiler.Next();
    if (!compiler.ExpectPrevious(name->kind == Tok_Ident, "identifier expected"))
        return nullptr;
    AstText* node = new AstGoto(compiler.Intern(name->text, name->textLength), position);
    node->scope = compiler.currentScope;
    compiler.SkipIf(Tok_Semicolon);
    return node;
}

// The statement after a loop body that runs when the loop ends without a
// break: appended to the loop node.
static bool ParseNoBreak(ScriptCompiler& compiler, AstNode* loop, int32_t depth)
{
    if (!compiler.SkipIf(Tok_NoBreak))
        return true;
    AstNode* statement = compiler.ParseStatement(depth + 1);
    if (!statement)
        return false;
    loop->AddChild(statement);
    return true;
}

// The frame every compound statement shares: the keyword is taken, a scope
// of kind opened and a block made that will hold the statement.
struct CompoundStatement {
    CompoundStatement(ScriptCompiler& owner, int32_t scopeKind)
        : compiler(owner), previous(owner.currentScope)
    {
        position = ScriptCompiler::PositionOf(owner.Next());
        OpenScope(owner, scopeKind);
        block = NewBlock(owner, AST_BLOCK, position);
    }
    ~CompoundStatement()
    {
        compiler.currentScope = previous;
        delete block;
    }
    // The finished block; the frame lets go of it.
    AstNode* Finish(AstNode* statement)
    {
        block->AddChild(statement);
        AstNode* done = block;
        block = nullptr;
        return done;
    }

    ScriptCompiler& compiler;
    NamedScope* previous;
    SourcePosition position;
    AstBlock* block;
};

// Fails a statement under construction: deletes it and answers null.
static AstNode* Drop(AstNode* node)
{
    delete node;
    return nullptr;
}

// Appends the next statement to node; false when it failed.
static bool AddStatement(ScriptCompiler& compiler, AstNode* node, int32_t depth)
{
    AstNode* statement = compiler.ParseStatement(depth + 1);
    if (!statement)
        return false;
    node->AddChild(statement);
    return true;
}

static AstNode* ParseDo(ScriptCompiler& compiler, int32_t depth)
{
    CompoundStatement frame(compiler, Scope_Loop);
    AstNode* loop = NewStatement(compiler, AST_DO, frame.position);
    if (!AddStatement(compiler, loop, depth) ||
        !compiler.ExpectPrevious(compiler.Next()->kind == Tok_While, "expected `while'"))
        return Drop(loop);
    AstNode* condition = compiler.ParseExpression(depth + 1);
    if (!condition)
        return Drop(loop);
    loop->AddChild(condition);
    compiler.SkipIf(Tok_Semicolon);
    if (!ParseNoBreak(compiler, loop, depth))
        return Drop(loop);
    return frame.Finish(loop);
}

// The header of if, while and switch: a declaration followed by ";" lives in
// the statement's block and the condition follows it.
static AstNode* ParseHeader(ScriptCompiler& compiler, AstBlock* block, int32_t depth)
{
    AstNode* header = compiler.ParseDeclarationOrExpression(depth + 1, true, true);
    if (header && header->kind == AST_VAR_DECL_LIST && compiler.SkipIf(Tok_Semicolon)) {
        block->AddChild(header);
        header = compiler.ParseExpression(depth + 1);
    }
    return header;
}

// The ")" of a header that was opened with "(".
static bool CloseHeader(ScriptCompiler& compiler, bool parenthesized)
{
    return !parenthesized || Require(compiler, Tok_CloseParen, "expected `)`");
}

// The statement node of kind with its header as the first child: "(" is
// optional and then needs its ")"; null after an error.
static AstNode* ParseHeaderedNode(ScriptCompiler& compiler, CompoundStatement& frame, int16_t kind,
                                  bool declarationFirst, int32_t depth)
{
    bool parenthesized = compiler.SkipIf(Tok_OpenParen);
    HeaderEnd end(compiler, parenthesized, declarationFirst ? 1 : 0);
    AstNode* node = NewStatement(compiler, kind, frame.position);
    AstNode* header = declarationFirst ? ParseHeader(compiler, frame.block, depth)
                                       : compiler.ParseDeclarationOrExpression(depth + 1, true, true);
    end.Restore();
    if (!header)
        return Drop(node);
    node->AddChild(header);
    if (!CloseHeader(compiler, parenthesized))
        return Drop(node);
    return node;
}

static AstNode* ParseIf(ScriptCompiler& compiler, int32_t depth)
{
    CompoundStatement frame(compiler, Scope_Block);
    AstNode* node = ParseHeaderedNode(compiler, frame, AST_IF, true, depth);
    if (!node)
        return nullptr;
    if (!AddStatement(compiler, node, depth) || (compiler.SkipIf(Tok_Else) && !AddStatement(compiler, node, depth)))
        return Drop(node);
    return frame.Finish(node);
}

// The number of variables a declaration list declares.
static int32_t DeclaredCount(const AstNode* list)
{
    int32_t count = 0;
    for (const AstNode* child : list->children)
        if (child && child->kind == AST_VAR_DECL)
            count++;
    return count;
}

static AstNode* LastDeclaration(const AstNode* list)
{
    for (int32_t i = list->ChildCount() - 1; i >= 0; i--)
        if (list->Child(i) && list->Child(i)->kind == AST_VAR_DECL)
            return list->Child(i);
    return nullptr;
}

// while (T x = e) S reads as for (T x = e; x; ) S.
static bool RewriteDeclarationWhile(ScriptCompiler& compiler, AstNode* loop)
{
    AstNode* list = loop->Child(0);
    if (!compiler.ExpectPrevious(DeclaredCount(list) == 1, "only one initialized variable allowed"))
        return false;
    AstNode* name = LastDeclaration(list)->Child(0);
    loop->kind = AST_FOR;
    loop->AddChild(compiler.NewIdentifier(static_cast<AstText*>(name)->text, name->position));
    loop->AddChild(NewResolved(compiler, AST_EMPTY, name->position));
    return true;
}

static AstNode* ParseWhile(ScriptCompiler& compiler, int32_t depth)
{
    CompoundStatement frame(compiler, Scope_Loop);
    AstNode* loop = ParseHeaderedNode(compiler, frame, AST_WHILE, false, depth);
    if (!loop)
        return nullptr;
    if (loop->Child(0)->kind == AST_VAR_DECL_LIST && !RewriteDeclarationWhile(compiler, loop))
        return Drop(loop);
    if (!AddStatement(compiler, loop, depth) || !ParseNoBreak(compiler, loop, depth))
        return Drop(loop);
    return frame.Finish(loop);
}

static AstNode* ParseSwitch(ScriptCompiler& compiler, int32_t depth)
{
    CompoundStatement frame(compiler, Scope_Switch);
    bool breakMode = compiler.SkipIf(Tok_Break);
    AstNode* node = ParseHeaderedNode(compiler, frame, AST_SWITCH, true, depth);
    if (!node)
        return nullptr;
    if (!Require(compiler, Tok_OpenBrace, "expected `{`"))
        return Drop(node);
    AstNode* body = compiler.ParseSwitchBody(depth + 1, breakMode);
    if (!body)
        return Drop(node);
    node->AddChild(body);
    return frame.Finish(node);
}

// The loop variable of a range-based for and its initialiser: a name gets
// "= 0"; an assignment to a name stays; a declaration of one variable
// without initialiser gets "= 0" and an "auto" type becomes the element's.
static bool MakeRangeStart(ScriptCompiler& compiler, AstNode** initializer, String* variable)
{
    AstNode* start = *initializer;
    if (start->kind == AST_IDENT && start->ChildCount() == 0) {
        *variable = static_cast<AstText*>(start)->text;
        AstNode* assign = NewExpressionNode(AST_OP_ASSIGN, start->position);
        assign->scope = compiler.currentScope;
        assign->AddChild(start);
        assign->AddChild(compiler.MakeZeroIndex(start->position));
        *initializer = assign;
        return true;
    }
    if (start->kind == AST_OP_ASSIGN && start->ChildCount() == 2 && start->Child(0)->kind == AST_IDENT &&
        start->Child(0)->ChildCount() == 0) {
        *variable = static_cast<AstText*>(start->Child(0))->text;
        return true;
    }
    if (start->kind == AST_VAR_DECL_LIST && DeclaredCount(start) == 1) {
        AstNode* declaration = LastDeclaration(start);
        *variable = static_cast<AstText*>(declaration->Child(0))->text;
        if (declaration->ChildCount() < 2)
            declaration->AddChild(compiler.MakeZeroIndex(declaration->position));
        if (start->Child(0)->kind == AST_TYPE_AUTO)
            start->Child(0)->modifiers |= kModRangeForElement;
        return true;
    }
    // A hoisted state variable: the block ends with the alias of the member.
    AstNode* alias = start->kind == AST_BLOCK && start->ChildCount() > 0 ? start->children.Last() : nullptr;
    if (alias && alias->kind == AST_TYPEDEF && alias->ChildCount() == 2) {
        *variable = static_cast<AstText*>(alias->Child(1))->text;
        if (start->ChildCount() < 2) {
            AstNode* assign = NewExpressionNode(AST_OP_ASSIGN, start->position);
            assign->scope = compiler.currentScope;
            assign->AddChild(start->Child(0)->Child(0)->Clone());
            assign->AddChild(compiler.MakeZeroIndex(start->position));
            start->AddChild(assign);
        }
        return true;
    }
    return compiler.Expect(false, "invalid range based for");
}

// for V : R becomes the index loop V = 0; V < R; ++V over the range.
static bool ParseRangeHeader(ScriptCompiler& compiler, AstNode* loop, AstNode* initializer, int32_t depth)
{
    String variable;
    if (!MakeRangeStart(compiler, &initializer, &variable)) {
        delete initializer;
        return false;
    }
    loop->kind = AST_FOR_RANGE;
    loop->AddChild(initializer);
    SourcePosition position = ScriptCompiler::PositionOf(compiler.Next());
    AstNode* range = compiler.ParseExpression(depth + 1);
    if (!range)
        return false;
    AstNode* condition = NewExpressionNode(AST_OP_LT, position);
    condition->scope = compiler.currentScope;
    condition->AddChild(compiler.NewIdentifier(variable, initializer->position));
    condition->AddChild(range);
    loop->AddChild(condition);
    AstNode* increment = NewExpressionNode(AST_UOP_PREINC, position);
    increment->scope = compiler.currentScope;
    increment->AddChild(compiler.NewIdentifier(variable, initializer->position));
    AstNode* step = compiler.NewNode(AST_EXPR, position);
    step->AddChild(increment);
    loop->AddChild(step);
    return true;
}

// for I ; C ; X: each part empty or read; the two ";" are required.
static bool ParseCountedHeader(ScriptCompiler& compiler, AstNode* loop, AstNode* initializer, int32_t depth)
{
    loop->AddChild(initializer);
    if (!Require(compiler, Tok_Semicolon, "expected `;`"))
        return false;
    AstNode* condition = compiler.PeekKind() == Tok_Semicolon ? NewResolved(compiler, AST_EMPTY, compiler.CurrentPosition())
                                                              : compiler.ParseExpression(depth + 1);
    if (!condition)
        return false;
    loop->AddChild(condition);
    if (!Require(compiler, Tok_Semicolon, "expected `;`"))
        return false;
    // The body's brace reads as the end while an unparenthesised header is read.
    int32_t next = compiler.PeekKind();
    if (next == Tok_CloseParen || next == Tok_OpenBrace || next == Tok_End) {
        loop->AddChild(NewResolved(compiler, AST_EMPTY, compiler.CurrentPosition()));
        return true;
    }
    AstNode* step = compiler.ParseExpression(depth + 1);
    if (!step)
        return false;
    AstNode* statement = compiler.NewNode(AST_EXPR, step->position);
    statement->AddChild(step);
    loop->AddChild(statement);
    return true;
}

static AstNode* ParseFor(ScriptCompiler& compiler, int32_t depth)
{
    CompoundStatement frame(compiler, Scope_Loop);
    bool parenthesized = compiler.SkipIf(Tok_OpenParen);
    HeaderEnd end(compiler, parenthesized, 2);
    AstNode* loop = NewStatement(compiler, AST_FOR, frame.position);
    AstNode* initializer = compiler.PeekKind() == Tok_Semicolon
                               ? NewResolved(compiler, AST_EMPTY, compiler.CurrentPosition())
                               : compiler.ParseDeclarationOrExpression(depth + 1, false, true);
    if (!initializer)
        return Drop(loop);
    bool header = compiler.PeekKind() == Tok_Colon ? ParseRangeHeader(compiler, loop, initializer, depth)
                                                   : ParseCountedHeader(compiler, loop, initializer, depth);
    end.Restore();
    if (!header || !CloseHeader(compiler, parenthesized) || !AddStatement(compiler, loop, depth) ||
        !ParseNoBreak(compiler, loop, depth))
        return Drop(loop);
    return frame.Finish(loop);
}

static AstNode* ParseReturn(ScriptCompiler& compiler, int32_t depth)
{
    AstNode* node = NewStatement(compiler, AST_RETURN, ScriptCompiler::PositionOf(compiler.Next()));
    if (!compiler.ParseReturnValue(depth, node))
        return Drop(node);
    return node;
}

AstNode* ScriptCompiler::ParseStatement(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    int32_t kind = PeekKind();
    switch (kind) {
    case Tok_String: return ParsePrintStatement(*this, depth);
    case Tok_Semicolon: return NewResolved(*this, AST_EMPTY, PositionOf(Next()));
    case Tok_OpenBrace: return ParseBlock(depth, false, false, false, String(), false, false);
    case Tok_Break: case Tok_Continue: return ParseJump(*this, kind);
    case Tok_Do: return ParseDo(*this, depth);
    case Tok_For: return ParseFor(*this, depth);
    case Tok_If: return ParseIf(*this, depth);
    case Tok_Goto: return ParseGoto(*this);
    case Tok_Return: return ParseReturn(*this, depth);
    case Tok_Switch: return ParseSwitch(*this, depth);
    case Tok_While: return ParseWhile(*this, depth);
    case Tok_StaticAssert: {
        AstNode* node = ParseStaticAssert(depth + 1);
        if (node)
            SkipIf(Tok_Semicolon);
        return node;
    }
    default: {
        AstNode* expression = ParseExpression(depth + 1);
        if (!expression)
            return nullptr;
        SkipIf(Tok_Semicolon);
        AstNode* statement = NewNode(AST_EXPR, expression->position);
        statement->AddChild(expression);
        return statement;
    }
    }
}

// The function whose parameters enclose the current scope, or null.
static AstNode* EnclosingFunction(const NamedScope* scope)
{
    for (; scope; scope = scope->parent)
        if (scope->kind == Scope_Parameters)
            return scope->owner;
    return nullptr;
}

// What follows `return`: nothing, a brace literal built in the result, or a
// value stored into the function's result through a name without text
// whose target is the function.
bool ScriptCompiler::ParseReturnValue(int32_t depth, AstNode* returnNode)
{
    if (!CheckDepth(depth))
        return false;
    if (SkipIf(Tok_Semicolon)) {
        returnNode->nodeFlags |= kNodeResolved;
        return true;
    }
    AstNode* function = EnclosingFunction(currentScope);
    if (PeekKind() == Tok_OpenBrace) {
        AstNode* literal = ParseBraceLiteral(depth + 2);
        if (!literal)
            return false;
        literal->nodeFlags |= kNodeInPlaceResult;
        literal->target = function;
        returnNode->AddChild(literal);
    } else {
        SourcePosition position = CurrentPosition();
        AstNode* value = ParseExpression(depth + 1);
        if (!value)
            return false;
        AstNode* result = NewIdentifier(String(), position);
        result->target = function;
        AstNode* assign = NewExpressionNode(AST_OP_ASSIGN, position);
        assign->scope = currentScope;
        assign->AddChild(result);
        assign->AddChild(value);
        AstNode* statement = NewNode(AST_EXPR, position);
        statement->AddChild(assign);
        returnNode->AddChild(statement);
    }
    SkipIf(Tok_Semicolon);
    return true;
}

// ---------------------------------------------------------------------------
// Switch bodies

static bool IsFallthrough(const Token* token)
{
    return token->kind == Tok_Ident && token->textLength == 11 && memcmp(token->text, "fallthrough", 11) == 0;
}

// After a label: `fallthrough` removes the break that break mode put at the
// end of the case before; either way that break is no longer pending.
static void TakeFallthrough(ScriptCompiler& compiler, AstNode** pendingBreak)
{
    AstNode* pending = *pendingBreak;
    *pendingBreak = nullptr;
    if (!IsFallthrough(compiler.Peek()))
        return;
    compiler.Next();
    if (pending && pending->parent)
        pending->parent->ReplaceChild(pending, nullptr);
    delete pending;
}

// "case" v1, v2, ... ":": one AST_CASE per value; the last one is current.
static bool ParseCaseLabel(ScriptCompiler& compiler, AstNode* body, AstNode** current, AstNode** pendingBreak,
                           int32_t depth)
{
    SourcePosition position = ScriptCompiler::PositionOf(compiler.Next());
    TakeFallthrough(compiler, pendingBreak);
    do {
        AstNode* value = compiler.ParseAssignment(depth + 1);
        if (!value)
            return false;
        AstNode* label = compiler.NewNode(AST_CASE, position);
        label->AddChild(value);
        body->AddChild(label);
        *current = label;
    } while (compiler.SkipIf(Tok_Comma));
    return compiler.ExpectPrevious(compiler.Next()->kind == Tok_Colon, "expected `:`");
}

static bool ParseDefaultLabel(ScriptCompiler& compiler, AstNode* body, AstNode** current, AstNode** defaultLabel,
                              AstNode** pendingBreak)
{
    if (!compiler.Expect(!*defaultLabel, "default case already specified"))
        return false;
    SourcePosition position = ScriptCompiler::PositionOf(compiler.Next());
    TakeFallthrough(compiler, pendingBreak);
    if (!compiler.ExpectPrevious(compiler.Next()->kind == Tok_Colon, "expected `:`"))
        return false;
    *defaultLabel = *current = body->AddChild(compiler.NewNode(AST_CASE_DEFAULT, position));
    return true;
}

// The statements of the current case: in break mode one block up to the
// next label, ended by an implicit break when a label follows; otherwise
// one statement.
static bool ParseCaseStatements(ScriptCompiler& compiler, AstNode* current, AstNode** pendingBreak, bool breakMode,
                                int32_t depth)
{
    if (!compiler.Expect(current != nullptr, "no case specified"))
        return false;
    if (!breakMode)
        return AddStatement(compiler, current, depth);
    AstNode* block = compiler.ParseBlock(depth + 2, false, true, false, String(), true, false);
    if (!block)
        return false;
    int32_t next = compiler.PeekKind();
    if (next == Tok_Case || next == Tok_Default) {
        AstNode* brk = NewResolved(compiler, AST_BREAK, compiler.CurrentPosition());
        block->AddChild(brk);
        *pendingBreak = brk;
    }
    current->AddChild(block);
    return true;
}

AstNode* ScriptCompiler::ParseSwitchBody(int32_t depth, bool breakMode)
{
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* body = NewNode(AST_SWITCH_BODY, CurrentPosition());
    if (!Expect(PeekKind() != Tok_CloseBrace, "empty switch body"))
        return Drop(body);
    AstNode* current = nullptr;
    AstNode* defaultLabel = nullptr;
    AstNode* pendingBreak = nullptr;
    for (;;) {
        int32_t kind = PeekKind();
        bool ok;
        if (kind == Tok_CloseBrace)
            break;
        if (kind == Tok_Case)
            ok = ParseCaseLabel(*this, body, &current, &pendingBreak, depth);
        else if (kind == Tok_Default)
            ok = ParseDefaultLabel(*this, body, &current, &defaultLabel, &pendingBreak);
        else
            ok = ParseCaseStatements(*this, current, &pendingBreak, breakMode, depth);
        if (!ok)
            return Drop(body);
    }
    if (defaultLabel && defaultLabel->ChildCount() == 0)
        defaultLabel->nodeFlags |= kNodeResolved;
    if (!Expect(current != nullptr, "empty switch body"))
        return Drop(body);
    Next();
    return body;
}
