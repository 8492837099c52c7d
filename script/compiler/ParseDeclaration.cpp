// Declarations that start with a type or with "class", "struct" or "enum":
// the dispatch, the type that leads them and the node that class, struct
// and enum declarations fill. What follows a leading type (variable lists,
// functions, constructors, operators) and the bodies of structs, classes and
// enums are parsed by ParseDeclarator, ParseStructOrClass and ParseEnum;
// those do not accept any form yet and refuse the declaration with a clear
// message, so a source holding one fails at that declaration.
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

static const char* const kUnsupportedDeclaration = "unsupported declaration";

bool ScriptCompiler::StartsDeclaration(const Token& token)
{
    switch (token.kind) {
    case Tok_Ident: case Tok_Scope: case Tok_Class: case Tok_Struct: case Tok_Enum: case Tok_Auto:
        return true;
    default: return token.kind >= Tok_Void && token.kind <= Tok_StringType;
    }
}

// The void type that stands in the return slot of a constructor ("this")
// or a destructor ("~").
AstNode* ScriptCompiler::MakeLifetimeType(uint64_t bit)
{
    AstNode* type = NewTypeNode(AST_TYPE_VOID, CurrentPosition());
    type->scope = scalarMembers;
    type->nodeFlags |= kNodeResolved;
    type->modifiers |= bit;
    return type;
}

AstNode* ScriptCompiler::ParseTypeLedDeclaration(uint64_t modifiers, int32_t depth)
{
    AstNode* type = nullptr;
    if (PeekKind() == Tok_This) {
        type = MakeLifetimeType(kModConstructor);
        Next();
    } else if (PeekKind() == Tok_Tilde) {
        type = MakeLifetimeType(kModDestructor);
    } else {
        type = ParseType(depth + 1, modifiers, true);
    }
    if (!type)
        return nullptr;
    type->modifiers |= modifiers;
    if (type->kind == AST_TYPE_FUNC_PTR || type->kind == AST_TYPE_DELEGATE)
        type->Child(0)->modifiers |= modifiers & kModConst;
    return ParseDeclarator(type, depth + 1);
}

AstNode* ScriptCompiler::ParseDeclaration(uint64_t modifiers, int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    int32_t kind = PeekKind();
    if (kind == Tok_Class || kind == Tok_Struct || kind == Tok_Enum) {
        SourcePosition position = PositionOf(Next());
        AstNode* node = nullptr;
        Array<Token>* attributes = nullptr;
        if (kind == Tok_Enum) {
            AstTypeEnum* enumeration = new AstTypeEnum(position);
            attributes = &enumeration->attributes;
            node = enumeration;
        } else {
            AstTypeStruct* type = kind == Tok_Class ? new AstTypeClass(position) : new AstTypeStruct(AST_STRUCT, position);
            attributes = &type->attributes;
            node = type;
        }
        node->scope = currentScope;
        node->modifiers = modifiers;
        *attributes = static_cast<Array<Token>&&>(pendingAttributes);
        pendingAttributes.Clear();
        bool parsed = kind == Tok_Enum ? ParseEnum(node, depth + 1) : ParseStructOrClass(node, depth + 1);
        if (!parsed)
            return nullptr;
        // On a struct or class the constructor bit marks a declaration
        // written in source.
        if (kind != Tok_Enum)
            node->modifiers |= kModConstructor;
        return node;
    }
    if (StartsDeclaration(*Peek()) || kind == Tok_Tilde || kind == Tok_This)
        return ParseTypeLedDeclaration(modifiers, depth);
    Expect(false, "unexpected token");
    return nullptr;
}

AstNode* ScriptCompiler::ParseDeclarator(AstNode* type, int32_t)
{
    Expect(false, kUnsupportedDeclaration);
    delete type;
    return nullptr;
}

bool ScriptCompiler::ParseStructOrClass(AstNode* node, int32_t)
{
    Expect(false, kUnsupportedDeclaration);
    delete node;
    return false;
}

bool ScriptCompiler::ParseEnum(AstNode* node, int32_t)
{
    Expect(false, kUnsupportedDeclaration);
    delete node;
    return false;
}
