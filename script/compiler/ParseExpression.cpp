// Expressions: thirteen precedence levels, lowest first. Binary levels are
// loops and prefix chains are read iteratively, so long flat expressions
// cost no parse nesting; the finished tree's depth is bounded separately.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

#include <cstring>

// Turns tokens into expression trees by recursive descent. ParseExpression handles commas,
// ParseAssignment handles assignments and ternaries, ParseBinaryLevel walks the operator table,
// and ParseUnary gathers prefixes until ParseOperand delivers the operand, which ParsePrimary and
// ParsePostfix extend with members, subscripts and calls. They all advance one shared token cursor
// and stamp nodes with currentScope. Failure travels up as a null or false result, and whoever
// holds a partial tree at that point deletes it.
struct BinaryOperator {
    int32_t token;
    int16_t kind;
};

// Operators that bind equally tightly. Rows with fewer than four leave the rest zero-filled, and
// FindOperator skips those entries.
struct BinaryLevel {
    BinaryOperator operators[4];
};

// Levels 3 (logical or) to 12 (multiplicative).
static const BinaryLevel kBinaryLevels[] = {
    {{{Tok_OrOr, AST_OP_LOR}}},
    {{{Tok_AndAnd, AST_OP_LAND}}},
    {{{Tok_Pipe, AST_OP_OR}}},
    {{{Tok_Caret, AST_OP_XOR}}},
    {{{Tok_Amp, AST_OP_AND}}},
    {{{Tok_Eq, AST_OP_EQ}, {Tok_Neq, AST_OP_NEQ}}},
    {{{Tok_Lt, AST_OP_LT}, {Tok_Leq, AST_OP_LEQ}, {Tok_Gt, AST_OP_GT}, {Tok_Geq, AST_OP_GEQ}}},
    {{{Tok_Shl, AST_OP_SHL}, {Tok_Shr, AST_OP_SHR}}},
    {{{Tok_Plus, AST_OP_ADD}, {Tok_Minus, AST_OP_SUB}}},
    {{{Tok_Star, AST_OP_MUL}, {Tok_Slash, AST_OP_DIV}, {Tok_Percent, AST_OP_MOD}}},
};
// Ten rows, so ParseBinaryLevel handles indexes 0 to 9 and index 10 falls through to ParseUnary. A
// new row joins the descent without further changes.
static constexpr int32_t kLevelCount = int32_t(sizeof kBinaryLevels / sizeof kBinaryLevels[0]);

// The question mark sits among the assignments because a ternary shares their level and their
// right associativity. ParseAssignment tells it apart by its kind.
static const BinaryOperator kAssignOperators[] = {
    {Tok_Assign, AST_OP_ASSIGN}, {Tok_PlusAssign, AST_OP_ADD_ASSIGN}, {Tok_MinusAssign, AST_OP_SUB_ASSIGN},
    {Tok_StarAssign, AST_OP_MUL_ASSIGN}, {Tok_SlashAssign, AST_OP_DIV_ASSIGN},
    {Tok_PercentAssign, AST_OP_MOD_ASSIGN}, {Tok_ShlAssign, AST_OP_SHL_ASSIGN},
    {Tok_ShrAssign, AST_OP_SHR_ASSIGN}, {Tok_AmpAssign, AST_OP_AND_ASSIGN}, {Tok_PipeAssign, AST_OP_OR_ASSIGN},
    {Tok_CaretAssign, AST_OP_XOR_ASSIGN}, {Tok_Swap, AST_OP_SWAP}, {Tok_Question, AST_OP_TERNARY},
};

// Star and cast are absent because ParseUnary handles them itself: star counts as a prefix only
// with pointerSyntax, and a cast has to read a type first.
static const BinaryOperator kPrefixOperators[] = {
    {Tok_Plus, AST_UOP_PLUS}, {Tok_Minus, AST_UOP_MINUS}, {Tok_Bang, AST_UOP_LNOT}, {Tok_Tilde, AST_UOP_NOT},
    {Tok_Increment, AST_UOP_PREINC}, {Tok_Decrement, AST_UOP_PREDEC}, {Tok_Amp, AST_UOP_REF},
    {Tok_Swap, AST_OP_SWAP_NULL}, {Tok_New, AST_NEW}, {Tok_Sizeof, AST_SIZEOF}, {Tok_Offsetof, AST_OFFSETOF},
    {Tok_Alignof, AST_ALIGNOF}, {Tok_Typeid, AST_TYPEID}, {Tok_Bitsizeof, AST_BITSIZEOF},
    {Tok_Bitoffsetof, AST_BITOFFSETOF},
};

static int16_t FindOperator(const BinaryOperator* table, int32_t count, int32_t token)
{
    // Unused entries of a level are zero: never match the end of input.
    for (int32_t i = 0; i < count; i++)
        if (table[i].token == token && table[i].kind != AST_NONE)
            return table[i].kind;
    // Callers test the sign of the result, so node kinds must stay non-negative.
    return -1;
}

// The new node owns both operands, left as child 0 and right as child 1. After this call a caller
// must delete only the returned node, not the operands.
static AstNode* MakeBinary(int16_t kind, const SourcePosition& position, NamedScope* scope, AstNode* left,
                           AstNode* right)
{
    AstNode* node = NewExpressionNode(kind, position);
    node->scope = scope;
    node->AddChild(left);
    node->AddChild(right);
    return node;
}

// Counts the expression parses under way while it lives.
class ExpressionNesting {
public:
    // Holding the counter by reference lets the destructor restore it on every return path, errors
    // included. The argument of a return statement is evaluated before the destructor runs, so
    // BoundTreeDepth still sees 1 in the outermost parse.
    explicit ExpressionNesting(int32_t& count) : nesting(count) { nesting++; }
    ~ExpressionNesting() { nesting--; }
    ExpressionNesting(const ExpressionNesting&) = delete;
    ExpressionNesting& operator=(const ExpressionNesting&) = delete;

private:
    int32_t& nesting;
};

// Takes ownership of the tree: one that is too deep is deleted and null comes back, while null
// input passes through. For "a, b" each ParseAssignment runs at a count of 2 and skips the walk,
// then ParseExpression checks the whole tree at a count of 1.
AstNode* ScriptCompiler::BoundTreeDepth(AstNode* expression)
{
    // Inner expressions are part of the outermost one's tree: one walk there
    // covers them, and keeps the check linear in the size of the source.
    if (!expression || expressionNesting > 1 || TreeDepth(expression) <= kMaxTreeDepth)
        return expression;
    delete expression;
    // The flag is tested before reporting and set after, so a source that has already failed gets
    // no further depth message from here.
    if (!sourceFailed)
        ReportAtCurrent("maximum recursion depth reached");
    sourceFailed = true;
    return nullptr;
}

AstNode* ScriptCompiler::ParseExpression(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    ExpressionNesting nesting(expressionNesting);
    AstNode* result = ParseAssignment(depth + 1);
    // Each round wraps the tree so far as the left child, so "a, b, c" becomes ((a, b), c). The
    // length check runs before the right side is parsed, so a chain that is too long stops without
    // reading another operand.
    for (int32_t links = 1; result && PeekKind() == Tok_Comma; links++) {
        SourcePosition position = PositionOf(Next());
        AstNode* right = CheckChainLength(links, position) ? ParseAssignment(depth + 1) : nullptr;
        if (!right) {
            delete result;
            return nullptr;
        }
        result = MakeBinary(AST_OP_COMMA, position, currentScope, result, right);
    }
    return BoundTreeDepth(result);
}

// Operands come from the next tighter level, and the loop joins them from the left: "a - b - c"
// gives (a - b) - c, while in "a - b * c" the right operand is already b * c. Depth is passed on
// unchanged because the descent through the levels has a fixed length; only real nesting should
// use up the depth limit.
AstNode* ScriptCompiler::ParseBinaryLevel(int32_t level, int32_t depth)
{
    if (level >= kLevelCount)
        return ParseUnary(depth);
    const BinaryLevel& table = kBinaryLevels[level];
    AstNode* result = ParseBinaryLevel(level + 1, depth);
    for (int32_t links = 1; result; links++) {
        int32_t token = PeekKind();
        int16_t kind = FindOperator(table.operators, 4, token);
        if (kind < 0)
            break;
        SourcePosition position = PositionOf(Next());
        AstNode* right = CheckChainLength(links, position) ? ParseBinaryLevel(level + 1, depth) : nullptr;
        if (!right) {
            delete result;
            return nullptr;
        }
        result = MakeBinary(kind, position, currentScope, result, right);
    }
    return result;
}

// Right associativity by rotation: a new operator after an unparenthesised
// assignment or ternary takes that node's last operand and replaces it.
AstNode* ScriptCompiler::ParseAssignment(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    ExpressionNesting nesting(expressionNesting);
    AstNode* result = ParseBinaryLevel(0, depth + 1);
    // The node built most recently, which is the lowest one on the right-hand side of the tree. A
    // following operator has to be hooked in there, while result stays the root that is returned
    // or deleted.
    AstNode* last = result;
    for (int32_t links = 1; result; links++) {
        int16_t kind = FindOperator(kAssignOperators, int32_t(sizeof kAssignOperators / sizeof kAssignOperators[0]),
                                    PeekKind());
        if (kind < 0)
            break;
        SourcePosition position = PositionOf(Next());
        if (!CheckChainLength(links, position)) {
            delete result;
            return nullptr;
        }
        AstNode* node = NewExpressionNode(kind, position);
        node->scope = currentScope;
        AstNode* middle = nullptr;
        AstNode* right = nullptr;
        if (kind == AST_OP_TERNARY) {
            // The middle part stands between two delimiters, so it may be a full expression with
            // commas. The part after the colon stops at binary level, and any assignment or
            // ternary behind it is picked up by the next round of this loop.
            middle = ParseExpression(depth + 1);
            if (middle && ExpectPrevious(Next()->kind == Tok_Colon, "expected `:`"))
                right = ParseBinaryLevel(0, depth + 1);
        } else {
            // A brace literal is accepted as the right side of an assignment or swap, but not as a
            // branch of a ternary.
            right = PeekKind() == Tok_OpenBrace ? ParseBraceLiteral(depth + 1) : ParseBinaryLevel(0, depth + 1);
        }
        // Nothing has been linked together yet, so the three pieces are freed separately. The
        // middle may be null here, which delete permits.
        if (!right) {
            delete middle;
            delete node;
            delete result;
            return nullptr;
        }
        // In "a = b ? c : d" the first round builds =(a, b). The second detaches b, puts the
        // ternary in its place and makes b its first child, giving a = (b ? c : d). A
        // parenthesised "(a = b) = c" stays whole as the left operand. The prefix form
        // AST_OP_SWAP_NULL is excluded because its only child is its own operand, which a later
        // operator must not take.
        if (AstNode::IsAssignmentKind(last->kind) && last->kind != AST_OP_SWAP_NULL &&
            !(last->nodeFlags & kNodeParenthesized) && last->ChildCount() > 0) {
            int32_t index = last->ChildCount() - 1;
            AstNode* operand = last->DetachChild(index);
            last->SetChild(index, node);
            node->AddChild(operand);
        } else {
            node->AddChild(result);
            result = node;
        }
        // The first operand is already attached, so adding the middle and then the right yields
        // the child order condition, true branch, false branch.
        if (middle)
            node->AddChild(middle);
        node->AddChild(right);
        last = node;
    }
    return BoundTreeDepth(result);
}

static bool IsBuiltinTypeToken(int32_t kind)
{
    // Relies on the type tokens being numbered consecutively from Tok_Void to Tok_StringType.
    // Inserting an unrelated token in that range would make it count as a type.
    return kind >= Tok_Void && kind <= Tok_StringType && kind != 103;
}

// After these operators ParseUnary tries a built-in type, array or array_view before an
// expression. Other type names take the ordinary identifier path and arrive as names.
static bool TakesTypeOperand(int16_t kind)
{
    return kind == AST_SIZEOF || kind == AST_ALIGNOF || kind == AST_TYPEID;
}

static bool NeedsOperand(const AstNode* waiting)
{
    // A cast already holds its type as child 0, so it is complete only with a second child; the
    // listed unary operators start empty. For the remaining kinds ParseUnary may end the chain
    // without an operand.
    switch (waiting->kind) {
    case AST_CAST: return waiting->ChildCount() <= 1;
    case AST_UOP_PLUS: case AST_UOP_MINUS: case AST_UOP_NOT: case AST_UOP_LNOT: case AST_UOP_PREINC:
    case AST_UOP_PREDEC:
        return waiting->ChildCount() == 0;
    default: return false;
    }
}

// A dereference is built as a subscript by 0 with the index first, so its
// operand can be attached like any other; the children are swapped at the end.
static void SwapDereferences(Array<AstNode*>& dereferences)
{
    // With pointer syntax "*p" is built as the children (0, p) and leaves here as (p, 0), the same
    // shape as p[0]. The stored child positions are reset because both children have moved.
    for (AstNode* node : dereferences) {
        if (node->ChildCount() != 2)
            continue;
        AstNode* zero = node->children[0];
        node->children[0] = node->children[1];
        node->children[1] = zero;
        node->children[0]->indexInParent = -1;
        node->children[1]->indexInParent = -1;
    }
}

// Returns a cast holding only its type. ParseUnary treats it as a prefix and attaches the operand
// later as child 1.
AstNode* ScriptCompiler::ParseCast(int32_t depth)
{
    SourcePosition position = PositionOf(Next());
    // Zero means the type was written without delimiters. Otherwise this remembers which closing
    // token matches the opening one, so "(" cannot be closed by ">".
    int32_t close = 0;
    if (PeekKind() == Tok_OpenParen || PeekKind() == Tok_Lt)
        close = Next()->kind == Tok_OpenParen ? Tok_CloseParen : Tok_Gt;
    AstNode* type = ParseType(depth + 1);
    if (!type)
        return nullptr;
    AstNode* cast = NewExpressionNode(AST_CAST, position);
    cast->scope = currentScope;
    cast->AddChild(type);
    // The type already belongs to the cast, so deleting the cast on either error frees both. The
    // reference check comes first and consumes no token.
    if (!Expect(!(type->modifiers & kModReference), "cannot cast to reference type") ||
        (close && !ExpectPrevious(Next()->kind == close, "expected cast close token"))) {
        delete cast;
        return nullptr;
    }
    return cast;
}

// The operand that ends a prefix chain, or null after an error. Sets
// *chainOwner when the operand itself waits for one (a cast-or-call).
AstNode* ScriptCompiler::ParseOperand(int32_t depth, bool* waits)
{
    *waits = false;
    const Token* token = Peek();
    switch (token->kind) {
    case Tok_Char: case Tok_Integer: case Tok_Float: case Tok_True: case Tok_False:
        return MakeLiteral(*Next());
    case Tok_Null: {
        AstNode* node = new AstConstNull(PositionOf(Next()));
        node->scope = currentScope;
        node->nodeFlags |= kNodeResolved;
        return node;
    }
    case Tok_Ident: case Tok_Dot: case Tok_Scope: case Tok_This:
        return ParsePrimary(depth + 1, false);
    case Tok_String: {
        SourcePosition position = PositionOf(token);
        StringBuilder joined;
        // Adjacent string tokens become one literal, so "ab" "cd" yields "abcd", positioned at the
        // first piece.
        while (PeekKind() == Tok_String) {
            const Token* part = Next();
            joined.AppendView(part->text, part->textLength);
        }
        AstText* node = new AstText(AST_STRING_LIT, Intern(joined.ToString()), position);
        node->scope = currentScope;
        node->nodeFlags |= kNodeResolved;
        // Only a subscript can start a postfix chain on a string. Once started, ParsePostfix also
        // takes whatever postfix parts follow it.
        return PeekKind() == Tok_OpenBracket ? ParsePostfix(node, depth + 1) : node;
    }
    case Tok_NameLit: {
        const Token* name = Next();
        AstText* node = new AstText(AST_NAME_LIT, Intern(name->text, name->textLength), PositionOf(name));
        node->scope = currentScope;
        node->nodeFlags |= kNodeResolved;
        return node;
    }
    case Tok_OpenParen: {
        Next();
        AstNode* inner = ParseExpression(depth + 2);
        if (!inner)
            return nullptr;
        if (!ExpectPrevious(Next()->kind == Tok_CloseParen, "expected `)`")) {
            delete inner;
            return nullptr;
        }
        // Grouping leaves no node of its own, only this flag. ParseAssignment depends on it to
        // avoid pulling a later operator into the parentheses.
        inner->nodeFlags |= kNodeParenthesized;
        // A parenthesised part followed by "(" stays undecided between a
        // cast and a call until types are known.
        if (PeekKind() != Tok_OpenParen)
            inner = ParsePostfix(inner, depth + 1);
        // ParsePostfix never stops in front of "(", so this is true only when "(" directly follows
        // the closing parenthesis. For "(f)(a, b)" the new node holds f, and ParseUnary then reads
        // "(a, b)" as its operand, so several call arguments arrive as one comma expression.
        if (inner && PeekKind() == Tok_OpenParen) {
            AstNode* undecided = NewNode(AST_CAST_OR_CALL, inner->position);
            undecided->AddChild(inner);
            *waits = true;
            return undecided;
        }
        return inner;
    }
    default:
        return nullptr;
    }
}

// Must list the same token kinds as the cases in ParseOperand. A kind accepted here but not
// handled there would make the parse fail without any message.
static bool IsOperandStart(int32_t kind)
{
    switch (kind) {
    case Tok_Char: case Tok_Integer: case Tok_Float: case Tok_True: case Tok_False: case Tok_Null:
    case Tok_Ident: case Tok_Dot: case Tok_Scope: case Tok_This: case Tok_String: case Tok_NameLit:
    case Tok_OpenParen:
        return true;
    default: return false;
    }
}

AstNode* ScriptCompiler::ParseUnary(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    // Root is the outermost prefix and waiting the innermost node, which receives the next one as
    // its child. With pointer syntax "-*p" makes the minus the root, hangs the subscript under it
    // and p under the subscript. Everything stays reachable from root, so deleting root is enough
    // cleanup on failure.
    AstNode* root = nullptr;
    AstNode* waiting = nullptr;
    int32_t openParens = 0;
    int32_t links = 0;
    Array<AstNode*> dereferences;
    auto attach = [&](AstNode* node) {
        if (!root)
            root = node;
        else
            waiting->AddChild(node);
    };
    for (;;) {
        const Token* token = Peek();
        int32_t kind = token->kind;
        int16_t prefix = FindOperator(kPrefixOperators, int32_t(sizeof kPrefixOperators / sizeof kPrefixOperators[0]), kind);
        AstNode* node = nullptr;
        bool operandDone = false;
        if (prefix >= 0) {
            node = NewExpressionNode(prefix, PositionOf(Next()));
            node->scope = currentScope;
            if ((prefix == AST_SIZEOF || prefix == AST_BITSIZEOF || prefix == AST_ALIGNOF || prefix == AST_TYPEID) &&
                PeekKind() == Tok_OpenParen) {
                // The parenthesis is consumed here so that the next round can see a type directly
                // behind it, as in "sizeof(int)". The count makes sure that as many closing
                // parentheses are read after the operand.
                Next();
                openParens++;
            }
        } else if (kind == Tok_Star && pointerSyntax) {
            node = NewExpressionNode(AST_OP_SUBSCRIPT, PositionOf(Next()));
            node->scope = currentScope;
            node->AddChild(MakeZeroIndex(node->position));
            dereferences.Add(node);
        } else if (kind == Tok_Cast) {
            node = ParseCast(depth + 1);
            if (!node)
                break;
        } else if (waiting && TakesTypeOperand(waiting->kind) &&
                   ((IsBuiltinTypeToken(kind) && kind != Tok_Void) ||
                    (kind == Tok_Ident && (token->TextEquals("array") || token->TextEquals("array_view"))))) {
            node = ParseType(depth + 1);
            if (!node)
                break;
            operandDone = true;
        } else if (IsOperandStart(kind)) {
            bool waits = false;
            node = ParseOperand(depth + 1, &waits);
            if (!node)
                break;
            operandDone = !waits;
        } else if (!root) {
            ReportAtCurrent("unexpected token");
            break;
        } else if (NeedsOperand(waiting)) {
            Expect(false, "expected unary op target");
            break;
        } else {
            // The token belongs to whoever called, for example a comma or a closing parenthesis.
            // It is left unread, and the chain ends with the nodes gathered so far.
            operandDone = true;
        }
        if (node) {
            // Attaching comes before the length check, so that a failed check still frees this
            // node through root.
            attach(node);
            waiting = node;
            if (!CheckChainLength(++links, node->position))
                break;
        }
        if (!operandDone)
            continue;
        for (; openParens > 0; openParens--)
            if (!ExpectPrevious(Next()->kind == Tok_CloseParen, "unexpected token")) {
                delete root;
                return nullptr;
            }
        SwapDereferences(dereferences);
        return root;
    }
    delete root;
    return nullptr;
}

// With noPostfix the result ends after the name itself. ParsePostfix needs this for members: in
// "a.b.c" it must get b alone to build (a.b).c and not a.(b.c).
AstNode* ScriptCompiler::ParsePrimary(int32_t depth, bool noPostfix)
{
    if (!CheckDepth(depth))
        return nullptr;
    const Token* token = Peek();
    AstNode* node = nullptr;
    if (token->kind == Tok_Ident || token->kind == Tok_Scope) {
        node = ParseQualifiedName(depth + 1);
        if (node && PeekKind() == Tok_OpenBrace) {
            AstNode* literal = NewExpressionNode(AST_STRUCT_LITERAL, node->position);
            literal->scope = currentScope;
            // From here the literal owns the name, so the error path below deletes only the
            // literal. Child 0 is the name and child 1 the brace list.
            literal->AddChild(node);
            AstNode* list = ParseInitializerList(depth + 1);
            if (!list) {
                delete literal;
                return nullptr;
            }
            literal->AddChild(list);
            node = literal;
        }
    } else if (token->kind == Tok_Dot) {
        Next();
        const Token* name = Next();
        if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
            return nullptr;
        node = NewIdentifier(Intern(name->text, name->textLength), PositionOf(name));
        // Records that the name was written with a leading dot and nothing in front of it, since
        // the dot leaves no node in the tree.
        node->modifiers |= kModEnumContext;
    } else if (token->kind == Tok_This) {
        node = NewExpressionNode(AST_THIS, PositionOf(Next()));
        node->scope = currentScope;
    } else {
        ReportAtCurrent("unexpected token");
        return nullptr;
    }
    if (!node || noPostfix)
        return node;
    return ParsePostfix(node, depth + 1);
}

// Expects the callee to be child 0 of the call already, because argument positions are computed
// from the child count. On failure the caller deletes the call together with the arguments added
// so far.
bool ScriptCompiler::ParseCallArguments(AstCall* call, int32_t depth)
{
    if (SkipIf(Tok_CloseParen))
        return true;
    for (;;) {
        // Two tokens of lookahead separate "name: value" from an expression that merely begins
        // with a name, before anything is consumed.
        if (PeekKind() == Tok_Ident && PeekKind(1) == Tok_Colon) {
            const Token* name = Next();
            // The callee takes up one child, so this is the position of the coming argument. In
            // "f(x, y: 2)" the children are f and x when y is read, which gives index 1; entry 0
            // stays empty for the unnamed x.
            int32_t index = call->ChildCount() - 1;
            call->argumentNames.Resize(index + 1);
            call->argumentNames[index] = Intern(name->text, name->textLength);
            Next();
        }
        AstNode* argument = PeekKind() == Tok_OpenBrace ? ParseBraceLiteral(depth + 1) : ParseAssignment(depth + 1);
        if (!argument)
            return false;
        call->AddChild(argument);
        // After a comma another argument must follow, so "f(a,)" ends in an error.
        if (SkipIf(Tok_Comma))
            continue;
        if (!Expect(PeekKind() == Tok_CloseParen, "expected `)`"))
            return false;
        Next();
        return true;
    }
}

// Owns the operand from entry and deletes it on every failure. Each round wraps the chain so far,
// so "a.b[1](c)" becomes a call whose callee is a subscript of a member access.
AstNode* ScriptCompiler::ParsePostfix(AstNode* operand, int32_t depth)
{
    if (!CheckDepth(depth)) {
        delete operand;
        return nullptr;
    }
    for (int32_t links = 1;; links++) {
        int32_t kind = PeekKind();
        AstNode* node = nullptr;
        if (kind == Tok_Dot || (kind == Tok_Arrow && pointerSyntax)) {
            SourcePosition position = PositionOf(Next());
            // The member is parsed before the operand is wrapped, so a failure can break out and
            // delete the plain operand.
            AstNode* member = ParsePrimary(depth + 1, true);
            if (!member)
                break;
            if (kind == Tok_Arrow) {
                // The arrow is rewritten as a subscript by 0 followed by a member access: "p->x"
                // becomes p[0].x. Later steps therefore need no arrow node.
                operand = MakeBinary(AST_OP_SUBSCRIPT, position, currentScope, operand, MakeZeroIndex(position));
            }
            node = MakeBinary(AST_OP_DOT, position, currentScope, operand, member);
        } else if (kind == Tok_OpenBracket) {
            SourcePosition position = PositionOf(Next());
            AstNode* index = ParseExpression(depth + 1);
            if (!index)
                break;
            node = MakeBinary(AST_OP_SUBSCRIPT, position, currentScope, operand, index);
            if (!ExpectPrevious(Next()->kind == Tok_CloseBracket, "expected `]`")) {
                // The node already owns the operand. Returning here instead of breaking avoids
                // deleting the operand a second time below.
                delete node;
                return nullptr;
            }
        } else if (kind == Tok_OpenParen) {
            AstCall* call = new AstCall(PositionOf(Next()));
            call->scope = currentScope;
            call->AddChild(operand);
            if (!ParseCallArguments(call, depth + 1)) {
                delete call;
                return nullptr;
            }
            node = call;
        } else if (kind == Tok_Increment || kind == Tok_Decrement) {
            node = NewExpressionNode(kind == Tok_Increment ? AST_UOP_POSTINC : AST_UOP_POSTDEC, PositionOf(Next()));
            node->scope = currentScope;
            node->AddChild(operand);
        } else {
            return operand;
        }
        // Updated before the length check, so that breaking out deletes the whole chain including
        // the newest node.
        operand = node;
        if (!CheckChainLength(links, node->position))
            break;
    }
    delete operand;
    return nullptr;
}

// Supplies the index for dereferences and arrows. ImplicitValue in ParseEnum reuses the node and
// overwrites its value with 1 to build "previous item plus 1".
AstNode* ScriptCompiler::MakeZeroIndex(const SourcePosition& position)
{
    AstNode* zero = new AstConstEnumBase(AST_CONST_INT, position);
    zero->scope = currentScope;
    zero->nodeFlags |= kNodeResolved;
    return zero;
}

AstNode* ScriptCompiler::MakeLiteral(const Token& token)
{
    SourcePosition position = PositionOf(&token);
    AstNode* node = nullptr;
    if (token.kind == Tok_True || token.kind == Tok_False) {
        node = new AstConstEnumBase(AST_CONST_BOOL, position);
        node->value = token.kind == Tok_True ? 1 : 0;
    } else if (token.kind == Tok_Float) {
        double value = token.FloatValue();
        // This suffix bit selects double; without it the literal is a float. Both store raw bits
        // in the integer value field: 1.5 as a float is rounded to single precision first and then
        // kept as 0x3FC00000.
        if (token.suffix & 8) {
            node = new AstConstFloating(AST_CONST_DOUBLE, position);
            memcpy(&node->value, &value, sizeof value);
        } else {
            node = new AstConstFloating(AST_CONST_FLOAT, position);
            float single = float(value);
            uint32_t bits;
            memcpy(&bits, &single, sizeof bits);
            node->value = bits;
        }
    } else if (token.kind == Tok_Char) {
        node = new AstConstEnumBase(AST_CONST_CHAR, position);
        // Only the low 32 bits are kept: 0x100000041 gives a warning and is stored as 0x41.
        if (token.value > 0xFFFFFFFFull)
            Warn("integer constant overflow", position, 7);
        node->value = uint32_t(token.value);
    } else {
        uint64_t value = token.value;
        // Bit 1 asks for an unsigned type and bit 2 for a 64-bit one. With bit 1 alone 4294967295
        // is still a uint, and 4294967296 becomes a ulong.
        int32_t suffix = token.suffix & 3;
        // The limit is one above the largest int because the minus sign is a separate operator:
        // "-2147483648" reaches this point as 2147483648 and must still become an int. An
        // unsuffixed 2147483649 becomes a long.
        if (suffix == 0 && value <= 2147483648ull) {
            node = new AstConstEnumBase(AST_CONST_INT, position);
            value = uint32_t(value);
        } else if (suffix == 1 && value <= 4294967295ull) {
            node = new AstConstEnumBase(AST_CONST_UINT, position);
        } else {
            node = new AstConstEnumBase((suffix & 1) ? AST_CONST_ULONG : AST_CONST_LONG, position);
        }
        node->value = value;
    }
    node->scope = currentScope;
    node->nodeFlags |= kNodeResolved;
    return node;
}

static bool HasDesignator(const AstInitializerList* list, const String& name)
{
    // Empty entries stand for elements without a designator, so they never count as a match.
    for (const String& used : list->designators)
        if (used.Length() > 0 && used == name)
            return true;
    return false;
}

// One element of a brace list, with its designator when it has one.
bool ScriptCompiler::ParseListElement(AstInitializerList* list, int32_t depth)
{
    bool leadingDot = PeekKind() == Tok_Dot;
    // Without the dot an "=" must follow the name. A plain "x = 1" in a list is therefore always a
    // designator, and an assignment meant as an element needs parentheses.
    if (leadingDot || (PeekKind() == Tok_Ident && PeekKind(1) == Tok_Assign)) {
        if (leadingDot)
            Next();
        const Token* name = Next();
        if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
            return false;
        // A dot and a name without "=" is an enum item such as ".Item", not a designator. Both
        // tokens are then put back so that ParseAssignment reads them again as the element's
        // value.
        if (PeekKind() == Tok_Assign) {
            String designator = Intern(name->text, name->textLength);
            if (!ExpectPrevious(!HasDesignator(list, designator), "designator redefinition"))
                return false;
            Next();
            // The child count equals the index of the element about to be added. In "{1, .y = 2}"
            // it is 1, so the array grows to two entries, with an empty one for the first element.
            list->designators.Resize(list->ChildCount() + 1);
            list->designators[list->ChildCount()] = designator;
        } else if (!StepBack(2)) {
            return false;
        }
    }
    // A nested brace stays a bare list here, whereas ParseBraceLiteral would wrap it in a struct
    // literal.
    AstNode* element = PeekKind() == Tok_OpenBrace ? ParseInitializerList(depth + 1) : ParseAssignment(depth + 1);
    if (!element)
        return false;
    list->AddChild(element);
    SkipIf(Tok_Comma);
    return true;
}

AstNode* ScriptCompiler::ParseInitializerList(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    // Consumes the opening brace without checking it, so callers must have seen it already.
    AstInitializerList* list = new AstInitializerList(PositionOf(Next()));
    list->scope = currentScope;
    while (!SkipIf(Tok_CloseBrace)) {
        if (!ParseListElement(list, depth)) {
            delete list;
            return nullptr;
        }
    }
    if (list->ChildCount() == 0)
        list->nodeFlags |= kNodeResolved;
    return list;
}

AstNode* ScriptCompiler::ParseBraceLiteral(int32_t depth)
{
    // Taken before the list is parsed, while the opening brace is still the current token.
    SourcePosition position = CurrentPosition();
    AstNode* list = ParseInitializerList(depth + 1);
    if (!list)
        return nullptr;
    AstNode* literal = NewExpressionNode(AST_STRUCT_LITERAL, position);
    literal->scope = currentScope;
    // An identifier with an empty name fills child 0, so the literal has the same two children as
    // the named form built in ParsePrimary.
    literal->AddChild(NewIdentifier(String(), position));
    literal->AddChild(list);
    return literal;
}
