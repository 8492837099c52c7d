/*
 * Exercises the script VM's type descriptors: how they are spelled, promoted, assigned, matched,
 * destroyed, zeroed and searched. A test builds descriptors through the fixture's helpers, which
 * register them with one ScriptProgram, and wraps them in TypeRef values that add flags such as
 * const or reference without touching the descriptor. Bases, members, sizes and declaration flags
 * are often filled in after registration, through the pointer the helper returned. That pointer is
 * the one to keep, since registration may hand back an existing descriptor instead of the new one.
 */
#include "ScriptTestSupport.h"

// GoogleTest constructs a new fixture for each test, so each one registers its descriptors in its
// own program.
class DataTypeTest : public ScriptVmTest {
protected:
    ScriptProgram program{false};

    DataType* Builtin(int32_t kind) { return program.BuiltinType(kind); }
    // A descriptor owned by the program.
    DataType* Make(int32_t kind, const char* name = "", TypeRef element = TypeRef())
    {
        DataType* type = DataType::New();
        type->kind = kind;
        type->name = String::StringFromCStr(name);
        // Kinds without an element leave the default TypeRef, whose type is null, so the field is
        // written only when the caller passed one.
        if (element.type)
            type->element = element;
        // Size and alignment follow from the kind alone. A struct's real size is not known here,
        // so a test that depends on it overwrites the field afterwards.
        BuiltinKindLayout(kind, &type->size, &type->alignment);
        return program.AddType(type);
    }
    // Registered after the count is set: the count is part of the name that
    // deduplicates array types.
    DataType* StaticArray(DataType* element, int32_t count)
    {
        DataType* type = DataType::New();
        type->kind = Kind_StaticArray;
        type->element = TypeRef(element);
        type->elementCount = count;
        // Returns the descriptor already registered for the same element and count, if there is
        // one, so callers must use this result and not the pointer they filled in.
        return program.AddType(type);
    }
    DataType* Class(const char* name, DataType* base = nullptr)
    {
        // Make registers the class before its base is set, so the base plays no part in
        // registration.
        DataType* type = Make(Kind_Class, name);
        if (base)
            type->base = TypeRef(base);
        return type;
    }
    // The flags belong to the target, not to the pointer: kTypeConst here gives a pointer to
    // const.
    DataType* Pointer(int32_t kind, DataType* target, uint64_t targetFlags = 0) { return Make(kind, "", TypeRef(target, targetFlags)); }
    DataType* Callable(int32_t kind, const char* name, DataType* result, std::initializer_list<TypeRef> arguments)
    {
        // Registration happens before the arguments are added, so AddType sees only the kind, name
        // and result. Callers give each signature its own name to tell them apart.
        DataType* type = Make(kind, name, TypeRef(result));
        for (const TypeRef& argument : arguments)
            type->arguments.Add(argument);
        return type;
    }
};

TEST_F(DataTypeTest, KindNames)
{
    struct Case { int32_t kind; const char* name; };
    // Raw numbers are used instead of the Kind_ constants, so renumbering a kind shows up here.
    // Values with no name, 27 and -1, yield "unknown" and not a null string.
    for (const Case& c : {Case{0, "void"}, {6, "char"}, {15, "raw ptr"}, {16, "function ptr"}, {20, "weak ptr"},
                          {21, "strong ptr"}, {24, "static array"}, {26, "array ref"}, {27, "unknown"}, {-1, "unknown"}})
        EXPECT_STREQ(KindName(c.kind), c.name);
}

TEST_F(DataTypeTest, Spelling)
{
    DataType* color = Make(Kind_Enum, "Color", TypeRef(Builtin(Kind_Int)));
    // Works on a copy so that binding it to the enum does not change the int descriptor obtained
    // from BuiltinType. The base is set before AddType, unlike in Class.
    DataType* boundInt = DataType::NewCopy(*Builtin(Kind_Int));
    boundInt->base = TypeRef(color);
    boundInt = program.AddType(boundInt);
    DataType* actor = Class("Actor");
    DataType* fixed = StaticArray(Builtin(Kind_Float), 3);
    struct Case { TypeRef type; const char* text; };
    // The method flag moves const behind the type, as in "int const". A strong pointer is spelled
    // as its bare target, while raw and weak ones carry a prefix. Function pointers and delegates
    // without a signature fall back to the kind's name.
    for (const Case& c : {Case{TypeRef(Builtin(Kind_Int), kTypeConst | kTypeReference), "const int&"},
                          {TypeRef(Builtin(Kind_Int), kTypeConst | kTypeMethod), "int const"},
                          {TypeRef(boundInt), "int in Color"},
                          {TypeRef(Pointer(Kind_RawPointer, actor)), "raw Actor"},
                          {TypeRef(Pointer(Kind_WeakPointer, actor)), "weak Actor"},
                          {TypeRef(Pointer(Kind_StrongPointer, actor)), "Actor"},
                          {TypeRef(fixed), "[3](float)"},
                          {TypeRef(Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_String)))), "array<string>"},
                          {TypeRef(Make(Kind_ArrayRef, "", TypeRef(Builtin(Kind_Byte), kTypeConst))), "[](const byte)"},
                          {TypeRef(Builtin(Kind_FunctionPointer)), "function ptr"},
                          {TypeRef(Builtin(Kind_Delegate)), "delegate"},
                          {TypeRef(Builtin(Kind_Null)), "null"}})
        EXPECT_STREQ(c.type.ToString().CStr(), c.text);
}

TEST_F(DataTypeTest, PromoteKinds)
{
    struct Case { int32_t a, b, result; };
    // A result of 0 means the two kinds have no common one, as for Name with Int. Small integers
    // widen at least to Int, so Byte with UShort, and even Bool with Bool, give Int. Null takes
    // the other side's kind.
    for (const Case& c : {Case{Kind_Byte, Kind_UShort, Kind_Int}, {Kind_Int, Kind_Float, Kind_Float},
                          {Kind_String, Kind_Int, Kind_String}, {Kind_Class, Kind_Int, 0}, {Kind_Null, Kind_Class, Kind_Class},
                          {Kind_UInt, Kind_Long, Kind_Long}, {Kind_WeakPointer, Kind_StrongPointer, Kind_StrongPointer},
                          {Kind_RawPointer, Kind_StrongPointer, Kind_StrongPointer}, {Kind_String, Kind_ArrayRef, Kind_String},
                          {Kind_Bool, Kind_Bool, Kind_Int}, {Kind_Name, Kind_Int, 0}})
        EXPECT_EQ(PromoteKinds(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST_F(DataTypeTest, PointerAssignmentFollowsTheClassChain)
{
    DataType* base = Class("Base");
    DataType* derived = Class("Derived", base);
    TypeRef toBase(Pointer(Kind_WeakPointer, base));
    TypeRef toDerived(Pointer(Kind_WeakPointer, derived));
    // The destination comes first. A pointer to Derived fits one to Base without a cast; the
    // reverse needs the third argument set to true.
    EXPECT_TRUE(TypeRef::CanAssign(toBase, toDerived, false, false));
    EXPECT_FALSE(TypeRef::CanAssign(toDerived, toBase, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(toDerived, toBase, true, false));
    EXPECT_TRUE(TypeRef::CanAssign(toDerived, TypeRef(Builtin(Kind_Null)), false, false));
    TypeRef toConstBase(Pointer(Kind_WeakPointer, base, kTypeConst));
    // Const may be gained by assignment but not dropped, and this concerns the pointee, not the
    // pointer.
    EXPECT_FALSE(TypeRef::CanAssign(toBase, toConstBase, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(toConstBase, toBase, false, false));
}

TEST_F(DataTypeTest, DelegateAssignment)
{
    TypeRef intArg(Builtin(Kind_Int));
    TypeRef delegate(Callable(Kind_Delegate, "void(int)", Builtin(Kind_Void), {intArg}));
    // The method flag sits on the TypeRef, not on the descriptor. It is what lets this value bind
    // to a delegate, while the plain function with the same arguments is refused.
    TypeRef method(Callable(Kind_FunctionPointer, "void(int) method", Builtin(Kind_Void), {intArg}), kTypeMethod);
    TypeRef plain(Callable(Kind_FunctionPointer, "void(int)fn", Builtin(Kind_Void), {intArg}));
    TypeRef otherArgs(Callable(Kind_FunctionPointer, "void(float) method", Builtin(Kind_Void), {TypeRef(Builtin(Kind_Float))}),
                      kTypeMethod);
    EXPECT_TRUE(TypeRef::CanAssign(delegate, method, false, false));
    EXPECT_FALSE(TypeRef::CanAssign(delegate, plain, false, false));
    EXPECT_FALSE(TypeRef::CanAssign(delegate, otherArgs, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(plain, plain, false, false));
    EXPECT_FALSE(TypeRef::CanAssign(plain, method, false, false));
    // Reuses the same descriptor, so the flag is the only difference from the method accepted
    // above. A thread-unsafe method needs a delegate that carries the flag too.
    TypeRef unsafeMethod(method.type, kTypeMethod | kTypeThreadUnsafe);
    EXPECT_FALSE(TypeRef::CanAssign(delegate, unsafeMethod, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(TypeRef(delegate.type, kTypeThreadUnsafe), unsafeMethod, false, false));
}

TEST_F(DataTypeTest, ArrayAndStructAssignment)
{
    TypeRef ints(Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_Int))));
    TypeRef view(Make(Kind_ArrayRef, "", TypeRef(Builtin(Kind_Int))));
    TypeRef constView(Make(Kind_ArrayRef, "", TypeRef(Builtin(Kind_Int), kTypeConst)));
    EXPECT_TRUE(TypeRef::CanAssign(view, ints, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(constView, ints, false, false));
    // A view of const elements must not turn into a mutable one, though a dynamic array converts
    // to either view.
    EXPECT_FALSE(TypeRef::CanAssign(view, constView, false, false));
    EXPECT_TRUE(TypeRef::CanAssign(ints, view, false, false));

    DataType* small = Make(Kind_Struct, "Small");
    // Replaces the size Make stored, so that base and derived differ: 4 bytes against 8.
    small->size = 4;
    DataType* large = Make(Kind_Struct, "Large");
    large->base = TypeRef(small);
    large->size = 8;
    EXPECT_TRUE(TypeRef::CanAssign(TypeRef(small), TypeRef(large), false, false));
    // The fourth argument makes the check stricter: the derived struct, accepted into its base
    // above, is now refused.
    EXPECT_FALSE(TypeRef::CanAssign(TypeRef(small), TypeRef(large), false, true));
    EXPECT_FALSE(TypeRef::CanAssign(TypeRef(large), TypeRef(small), false, false));
    EXPECT_TRUE(TypeRef::CanAssign(TypeRef(Builtin(Kind_Int)), TypeRef(Builtin(Kind_Float)), false, false));
}

TEST_F(DataTypeTest, MatchingArraysAndArguments)
{
    DataType* three = StaticArray(Builtin(Kind_Int), 3);
    DataType* four = StaticArray(Builtin(Kind_Int), 4);
    // Compares pointers: the second request for three ints must return the first descriptor, while
    // a count of 4 makes another type.
    EXPECT_EQ(StaticArray(Builtin(Kind_Int), 3), three);
    DataType* view = Make(Kind_ArrayRef, "", TypeRef(Builtin(Kind_Int)));
    DataType* dynamic = Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_Int)));
    EXPECT_FALSE(three->Matches(four));
    EXPECT_TRUE(dynamic->Matches(view));
    EXPECT_FALSE(dynamic->Matches(Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_Float)))));
    // An array stands for its first element.
    EXPECT_TRUE(TypeRef::MatchesForCall(TypeRef(Builtin(Kind_Int)), TypeRef(three)));
    // Equals takes flags into account, while matching for a call ignores const on the argument.
    EXPECT_FALSE(TypeRef::Equals(TypeRef(Builtin(Kind_Int)), TypeRef(Builtin(Kind_Int), kTypeConst)));
    EXPECT_TRUE(TypeRef::MatchesForCall(TypeRef(Builtin(Kind_Int)), TypeRef(Builtin(Kind_Int), kTypeConst)));
}

TEST_F(DataTypeTest, ConstructionDestructionAndZeroInit)
{
    TypeRef ints(Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_Int))));
    TypeRef strings(Make(Kind_DynamicArray, "", TypeRef(Builtin(Kind_String))));
    // A dynamic array frees its storage even when its elements need nothing.
    EXPECT_TRUE(DataType::NeedsDestructor(ints));
    // A reference does not own what it names, so the flag cancels the need. Borrowed pointers and
    // virtual properties are exempt in the same way below.
    EXPECT_FALSE(DataType::NeedsDestructor(TypeRef(ints.type, kTypeReference)));
    EXPECT_TRUE(DataType::NeedsDestructor(TypeRef(Builtin(Kind_Int), kTypeForceDestruct)));
    EXPECT_TRUE(DataType::NeedsDestructor(strings));
    EXPECT_FALSE(DataType::NeedsDestructor(TypeRef(Builtin(Kind_StrongPointer), kTypeBorrowed)));
    EXPECT_FALSE(DataType::NeedsDestructor(TypeRef(Builtin(Kind_String), kTypeVirtualProperty)));

    DataType* holder = Make(Kind_Struct, "Holder");
    TypeMember member;
    member.name = String::StringFromCStr("s");
    member.type = TypeRef(Builtin(Kind_String));
    holder->members.Add(member);
    // The struct needs destruction because of its string member, yet that member alone does not
    // make it need a constructor.
    EXPECT_TRUE(DataType::NeedsDestructor(TypeRef(holder)));
    EXPECT_FALSE(DataType::NeedsDestructor(TypeRef(holder, kTypeReference)));
    EXPECT_FALSE(DataType::NeedsConstructor(TypeRef(holder)));
    EXPECT_TRUE(DataType::NeedsConstructor(TypeRef(holder, kTypeForceConstruct)));

    struct Case { TypeRef type; bool zero; };
    DataType* zeroed = Make(Kind_Struct, "Zeroed");
    zeroed->declarationFlags = kTypeZeroInitStruct;
    // kTypeNoInit turns zeroing off for a string and for the struct marked zero-init, but not for
    // a weak pointer. Forced destruction also outweighs it: holder is not zeroed by default, but
    // is with both flags set.
    for (const Case& c : {Case{TypeRef(Builtin(Kind_Int)), false}, {TypeRef(Builtin(Kind_Bool)), true},
                          {TypeRef(Builtin(Kind_String)), true}, {TypeRef(Builtin(Kind_String), kTypeNoInit), false},
                          {TypeRef(Builtin(Kind_WeakPointer), kTypeNoInit), true}, {TypeRef(holder), false},
                          {TypeRef(zeroed), true}, {TypeRef(zeroed, kTypeNoInit), false},
                          {TypeRef(holder, kTypeForceDestruct | kTypeNoInit), true},
                          {TypeRef(Builtin(Kind_Bool), kTypeReference), false}})
        EXPECT_EQ(NeedsZeroInit(c.type), c.zero) << c.type.ToString().CStr() << " " << c.type.flags;
}

TEST_F(DataTypeTest, HomogeneousStructs)
{
    auto make = [&](std::initializer_list<int32_t> kinds) {
        DataType* type = Make(Kind_Struct, "H");
        for (int32_t kind : kinds) {
            TypeMember member;
            member.type = TypeRef(Builtin(kind));
            type->members.Add(member);
        }
        return type;
    };
    EXPECT_TRUE(make({Kind_Float, Kind_Float, Kind_Float})->IsHomogeneousStruct());
    EXPECT_FALSE(make({Kind_Float, Kind_Float, Kind_Int})->IsHomogeneousStruct());
    // A struct without members has no common kind and does not count as homogeneous.
    EXPECT_FALSE(make({})->IsHomogeneousStruct());
}

TEST_F(DataTypeTest, AncestorsAndMembers)
{
    DataType* base = Class("Engine::Actor");
    DataType* derived = Class("Engine::Pawn", base);
    TypeMember health;
    health.name = String::StringFromCStr("health");
    health.offset = 16;
    base->members.Add(health);
    TypeMethod tick;
    tick.name = String::StringFromCStr("Tick");
    // Method indices can be negative, so callers cannot take a negative value for failure;
    // FindMethod reports a miss as 0.
    tick.index = -3;
    base->methods.Add(tick);
    // Runs once the base is linked. The list includes the class itself, hence two entries for
    // Pawn: Pawn and Actor.
    derived->BuildAncestorList();
    EXPECT_EQ(derived->ancestors.count, 2);
    EXPECT_TRUE(derived->IsA(Name::FromCStr("Engine::Actor")));
    EXPECT_TRUE(derived->IsA(Name::FromCStr("Engine::Pawn")));
    EXPECT_FALSE(derived->IsA(Name::FromCStr("Engine::Light")));
    EXPECT_EQ(derived->className, Name::FromCStr("Engine::Pawn"));
    ASSERT_NE(derived->FindMember(String::StringFromCStr("health")), nullptr);
    EXPECT_EQ(derived->FindMember(String::StringFromCStr("health"))->offset, 16);
    EXPECT_EQ(derived->FindMethod(String::StringFromCStr("Tick"), false), -3);
    // With the second argument true, the search passes over methods of a class declared native, so
    // Tick, found as -3 before, now gives 0. MethodName still resolves -3.
    base->declarationFlags = kDeclNative;
    EXPECT_EQ(derived->FindMethod(String::StringFromCStr("Tick"), true), 0);
    EXPECT_STREQ(derived->MethodName(-3).CStr(), "Tick");
    EXPECT_TRUE(derived->DerivesFrom(base));
    EXPECT_FALSE(base->DerivesFrom(derived));
    // Pawn declares no members itself; the only one in the chain belongs to Actor.
    EXPECT_TRUE(derived->HasMembersBefore(base) == false);
}

TEST_F(DataTypeTest, ContainsTypeAndStrippingStopOnCycles)
{
    DataType* node = Make(Kind_Struct, "Node");
    DataType* outer = Make(Kind_Struct, "Outer");
    TypeMember inner;
    inner.type = TypeRef(node);
    outer->members.Add(inner);
    EXPECT_TRUE(ContainsType(TypeRef(outer), node));
    EXPECT_FALSE(ContainsType(TypeRef(node), outer));
    // A pointer is not expanded: a struct may point at itself.
    TypeMember next;
    next.type = TypeRef(Pointer(Kind_RawPointer, node));
    node->members.Add(next);
    // Asks about the pointer member's type, not about node itself, so the result shows that the
    // search does not follow the pointer.
    EXPECT_FALSE(ContainsType(TypeRef(node->members[0].type), node));

    // A struct that names itself directly would recurse without the guard.
    TypeMember self;
    self.type = TypeRef(node);
    // Added only after the ContainsType checks, which rely on node not holding itself by value.
    node->members.Add(self);
    TypeMember property;
    property.type = TypeRef(Builtin(Kind_Int), kTypeVirtualProperty);
    node->members.Add(property);
    TypeRef ref(node);
    DataType::StripVirtualProperties(ref);
    // Stripping edits the descriptor's member list in place. Of the three members added, next and
    // self stay and the virtual property goes.
    EXPECT_EQ(node->members.count, 2);
    // The guard bit marks a walk in progress and must not remain on the caller's TypeRef
    // afterwards.
    EXPECT_EQ(ref.flags & kTypeStripGuard, 0u);
}
