/*
 * Exercises the scope tree by building small trees by hand, without parsing any source, and asking
 * for names, members, labels, stack room and operators. The fixture's helpers attach scopes to a
 * parent, enter symbols and operator functions in them, and hang the syntax nodes under the
 * fixture's holder. Names go through the compiler's Intern both when they are entered and when
 * they are looked up. The tests change the same scopes step by step, through owner, modifiers,
 * transparent and frozen, so later checks depend on the state left by earlier ones.
 */
#include "script/compiler/NamedScope.h"

#include "Core/Text/StringBuilder.h"
#include "tests/script/compiler/ExpressionFixture.h"

class NamedScopeTest : public ExpressionTest {
protected:
    String Name(const char* text) { return compiler.Intern(String::StringFromCStr(text)); }

    // A named scope is entered in its parent's subScopes under that name, which is what lets a
    // lookup find it; an unnamed one is attached as a plain child. The parent must not be null.
    // The pointer returned is borrowed, so callers do not delete it.
    NamedScope* Scope(NamedScope* parent, int32_t kind, const char* name = nullptr)
    {
        NamedScope* scope = new NamedScope(parent, kind);
        if (name) {
            scope->name = Name(name);
            parent->subScopes.ValueAt(parent->subScopes.FindOrAdd(scope->name)) = RefPtr<NamedScope>(scope);
        } else {
            NamedScope::AddChild(parent, scope);
        }
        return scope;
    }

    AstNode* Symbol(NamedScope* scope, const char* name)
    {
        AstNode* node = holder.AddChild(new AstNode(AST_VAR_DECL));
        scope->AddSymbol(Name(name), node);
        return node;
    }

    // An operator function "symbol" taking parameters of the given kinds
    // and modifiers (const, reference).
    AstNode* Operator(NamedScope* scope, const char* symbol, std::initializer_list<std::pair<int16_t, uint64_t>> params)
    {
        // The function node is laid out as return type, name, argument list. The modifiers go on
        // each parameter's type node, not on the argument node around it, and the number of
        // parameters separates a unary operator from a binary one.
        AstNode* function = holder.AddChild(new AstFunc());
        function->AddChild(NewTypeNode(AST_TYPE_VOID, SourcePosition()));
        function->AddChild(new AstIdentifier(Name(symbol)));
        AstNode* list = function->AddChild(new AstNode(AST_ARG_LIST));
        for (const auto& param : params) {
            AstNode* argument = list->AddChild(new AstArg(AST_ARG));
            argument->AddChild(NewTypeNode(param.first, SourcePosition()))->modifiers = param.second;
        }
        scope->operators.Add(function);
        return function;
    }

    TypeRef Int(uint64_t flags = 0) { return TypeRef(rig.program.BuiltinType(Kind_Int), flags); }
};

TEST_F(NamedScopeTest, LookupRules)
{
    NamedScope* global = compiler.globalScope.Get();
    AstNode* a = Symbol(global, "a");
    NamedScope* base = Scope(global, Scope_Class, "B");
    AstNode* member = Symbol(base, "m");
    NamedScope* derived = Scope(global, Scope_Class, "C");
    // selfName together with owner lets code inside the class find the class by its own name: the
    // lookup of "C" below answers the owner node.
    derived->selfName = Name("C");
    derived->owner = holder.AddChild(new AstTypeClass());
    derived->base = base;
    NamedScope* space = Scope(global, Scope_Namespace, "ns");
    space->owner = holder.AddChild(new AstNode(AST_NAMESPACE));
    NamedScope* body = Scope(derived, Scope_FunctionBody);
    NamedScope* block = Scope(body, Scope_Block);

    // found receives the scope that supplied the answer. For a symbol this is the scope holding
    // it, while for the class and the namespace it is the named scope itself, not its parent.
    NamedScope* found = nullptr;
    EXPECT_EQ(NamedScope::Lookup(block, Name("m"), &found, false), member);
    EXPECT_EQ(found, base); // a base member reports the base
    EXPECT_EQ(NamedScope::Lookup(block, Name("C"), &found, false), derived->owner);
    EXPECT_EQ(found, derived);
    EXPECT_EQ(NamedScope::Lookup(block, Name("a"), &found, false), a);
    EXPECT_EQ(found, global);
    // With the last argument true the search does not go out to the enclosing scopes, so the
    // global "a", found from the block above, is missed here.
    EXPECT_EQ(NamedScope::Lookup(derived, Name("a"), &found, true), nullptr);
    EXPECT_EQ(NamedScope::Lookup(block, Name("ns"), &found, false), space->owner);
    EXPECT_EQ(found, space);
    EXPECT_EQ(NamedScope::Lookup(block, Name("nothing"), &found, false), nullptr);

    // The third argument admits members of the base and the fourth admits enclosing scopes. "m"
    // lives in the base, so it disappears once the third is false; "a" is reached from the block
    // through the fourth alone.
    EXPECT_EQ(NamedScope::LookupMember(derived, Name("m"), true, false), member);
    EXPECT_EQ(NamedScope::LookupMember(derived, Name("m"), false, false), nullptr);
    EXPECT_EQ(NamedScope::LookupMember(block, Name("a"), false, true), a);
    EXPECT_EQ(NamedScope::LookupMember(derived, Name("C"), false, false), derived->owner);

    EXPECT_TRUE(NamedScope::IsSameOrDerived(base, derived));
    EXPECT_FALSE(NamedScope::IsSameOrDerived(derived, base));
    EXPECT_TRUE(NamedScope::IsInside(block, derived));
    EXPECT_EQ(NamedScope::FindFunctionScope(block), body);
    EXPECT_EQ(NamedScope::FindClassScope(block, false), derived);
    // No class is reached through a static function's body, nor from a
    // frozen scope.
    body->owner = holder.AddChild(new AstFunc());
    body->owner->modifiers = kModStatic;
    EXPECT_EQ(NamedScope::FindClassScope(block, false), nullptr);
    // The last argument makes the search pass the static body, yet it does not get past the frozen
    // block in the check after it.
    EXPECT_EQ(NamedScope::FindClassScope(block, true), derived);
    block->frozen = 1;
    EXPECT_EQ(NamedScope::FindClassScope(block, true), nullptr);
    // The modifiers are replaced, not added to, so the body stops being static. The block is still
    // frozen here, and the const method is found all the same.
    body->owner->modifiers = kModConst | kModMethod;
    EXPECT_TRUE(NamedScope::IsInsideConstMethod(block));

    StringBuilder qualified;
    // The global scope adds nothing to a qualified name, so the struct inside ns is written
    // without leading colons.
    Scope(space, Scope_Struct, "S")->WriteQualifiedName(qualified);
    EXPECT_STREQ(qualified.ToString().CStr(), "ns::S");
    EXPECT_FALSE(NamedScope::IsInside(global, block));
    // A class set as its own base would close the chain of bases into a loop, so the call is
    // refused.
    EXPECT_FALSE(derived->SetBase(derived));
}

TEST_F(NamedScopeTest, NamesLabelsAndTransparentScopes)
{
    NamedScope* global = compiler.globalScope.Get();
    Symbol(global, "taken");
    NamedScope* body = Scope(global, Scope_FunctionBody);
    NamedScope* inner = Scope(body, Scope_Block);
    // A name used in an outer scope can be declared again in an opaque block. Once inner is
    // transparent, the names of its parent body count as its own, and "local" is no longer free.
    EXPECT_TRUE(inner->IsNameFree(Name("taken")));
    inner->transparent = true;
    Symbol(body, "local");
    EXPECT_FALSE(inner->IsNameFree(Name("local")));
    EXPECT_FALSE(inner->IsSymbolFree(Name("local")));
    EXPECT_TRUE(inner->IsNameFree(Name("taken"))); // the body is not transparent

    AstNode* label = holder.AddChild(new AstNode(AST_LABEL));
    AstNode* outer = holder.AddChild(new AstNode(AST_LABEL));
    body->labels.ValueAt(body->labels.FindOrAdd(Name("here"))) = label;
    global->labels.ValueAt(global->labels.FindOrAdd(Name("there"))) = outer;
    EXPECT_EQ(NamedScope::FindLabel(inner, Name("here")), label);
    EXPECT_EQ(NamedScope::FindLabel(inner, Name("there")), nullptr); // stops at the function body
}

TEST_F(NamedScopeTest, AllocatesLocalsInEightByteSlots)
{
    NamedScope scope(nullptr, Scope_Block);
    DataType* twelve = DataType::New();
    twelve->kind = Kind_Struct;
    twelve->size = 12;
    twelve->alignment = 16;
    rig.program.AddType(twelve);
    // The answers are end positions, not starts: the first int takes 4 bytes and yields 8, the
    // next multiple of eight.
    EXPECT_EQ(scope.AllocLocal(Int(), false), 8);
    EXPECT_EQ(scope.AllocLocal(TypeRef(twelve), true), 24);
    // The type's alignment of 16 is recorded for the frame as a whole. It does not shift the
    // local, whose answer of 24 is no multiple of 16.
    EXPECT_EQ(scope.largestAlignment, 16);
    EXPECT_EQ(scope.AllocLocal(TypeRef(twelve), false), 36);
    // A void local takes no room and adds no entry: the answer stays at 36, and five calls leave
    // four locals.
    EXPECT_EQ(scope.AllocLocal(TypeRef(rig.program.BuiltinType(Kind_Void)), false), 36);
    EXPECT_EQ(scope.AllocLocal(Int(), false), 48); // padded to 40 first
    EXPECT_EQ(scope.locals.count, 4);
    // The last int ends at 40 + 4 = 44, which runningSize keeps, while the largest frame size is
    // rounded up to 48.
    EXPECT_EQ(scope.largestFrameSize, 48);
    EXPECT_EQ(scope.runningSize, 44);
}

TEST_F(NamedScopeTest, OperatorSelectionKeepsTheLessConstCandidate)
{
    NamedScope* type = Scope(compiler.globalScope.Get(), Scope_Struct, "V");
    AstNode* plain = Operator(type, "+", {{AST_TYPE_INT, kModReference}, {AST_TYPE_INT, kModReference}});
    AstNode* constant =
        Operator(type, "+", {{AST_TYPE_INT, kModReference | kModConst}, {AST_TYPE_INT, kModReference | kModConst}});
    // Two equal binary candidates for "-" prepare the ambiguous case at the end. The unary ones
    // share the symbol but take one parameter, so they do not compete with these.
    Operator(type, "-", {{AST_TYPE_INT, 0}, {AST_TYPE_INT, 0}});
    Operator(type, "-", {{AST_TYPE_INT, 0}, {AST_TYPE_INT, 0}});
    AstNode* negate = Operator(type, "-", {{AST_TYPE_INT, kModReference}});
    AstNode* negateConst = Operator(type, "-", {{AST_TYPE_INT, kModReference | kModConst}});

    // Both candidates accept two non-const ints; the one that adds less const wins.
    EXPECT_EQ(type->FindBinaryOperator(context, Name("+"), Int(), Int()), plain);
    // A const operand never binds the non-const reference.
    EXPECT_EQ(type->FindBinaryOperator(context, Name("+"), Int(kTypeConst), Int()), constant);
    EXPECT_EQ(type->FindBinaryOperator(context, Name("*"), Int(), Int()), nullptr);
    EXPECT_EQ(type->FindUnaryOperator(context, Name("-"), Int()), negate);
    EXPECT_EQ(type->FindUnaryOperator(context, Name("-"), Int(kTypeConst)), negateConst);
    // No match and an ambiguous match both answer null, and the messages tell them apart. This
    // check must therefore come before the ambiguous call, which reports each candidate, numbered
    // from 1.
    EXPECT_TRUE(messages.empty());
    // Two by-value candidates of the same types stay ambiguous.
    EXPECT_EQ(type->FindBinaryOperator(context, Name("-"), Int(), Int()), nullptr);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "overload candidate #1");
    EXPECT_EQ(messages[1].text, "overload candidate #2");
}
