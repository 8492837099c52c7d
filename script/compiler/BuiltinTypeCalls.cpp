/*
 * Supports calls on built-in types in three ways. During resolution, a zero-argument call of a
 * native property collapses into the property access, and a plain name left unbound is looked up
 * in the namespaces of its arguments' types. For string and array methods, the call node asks here
 * for the routine, the result type and the parameter types, all derived from the receiver on the
 * left of the dot. While code is generated, the receiver's address goes into `this` and an element
 * int may follow on the stack, after the arguments have been pushed and before the call word.
 */
#include "script/compiler/BuiltinTypeCalls.h"

#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/TemporaryObjects.h"
#include "script/vm/Opcodes.h"

static AstNode* DotMember(const AstNode* call)
{
    AstNode* callee = call && call->ChildCount() > 0 ? call->Child(0) : nullptr;
    if (!callee || callee->kind != AST_OP_DOT || callee->ChildCount() < 2 || !callee->Child(1))
        return nullptr;
    return callee->Child(1);
}

// Goes by the kind of the bound target, so a member that is still unbound gives null, and so does
// one bound to a property, which RewriteNativePropertyCall handles.
AstNode* NativeMethodOf(const AstNode* call)
{
    AstNode* member = DotMember(call);
    AstNode* target = member ? member->target : nullptr;
    return target && target->kind == AST_NPROP_METHOD ? target : nullptr;
}

AstNode* NativeMethodReceiver(const AstNode* call)
{
    AstNode* callee = call && call->ChildCount() > 0 ? call->Child(0) : nullptr;
    return callee && callee->kind == AST_OP_DOT && callee->ChildCount() > 0 ? callee->Child(0) : nullptr;
}

// Climbs the syntax tree to the nearest node that carries a scope, then follows scope parents to
// the root. Null when no node on the way up has a scope.
static NamedScope* OutermostScope(const AstNode* node)
{
    NamedScope* scope = nullptr;
    for (const AstNode* at = node; at && !scope; at = at->parent)
        scope = at->scope;
    while (scope && scope->parent)
        scope = scope->parent;
    return scope;
}

AstFunc* NativeMethodFunction(const AstNode* method, const AstNode* from)
{
    NamedScope* root = OutermostScope(from);
    if (!method || !root)
        return nullptr;
    // The node's text is the routine's name, not the method name written in the script. A global
    // symbol of that name that is not a function counts as not found.
    AstNode* const* found = root->symbols.FindValue(static_cast<const AstText*>(method)->text);
    AstNode* function = found ? *found : nullptr;
    return function && function->kind == AST_FUNC ? static_cast<AstFunc*>(function) : nullptr;
}

// A call without a dot receiver leaves the default type, so callers test the type pointer or the
// kind before using it.
static TypeRef ReceiverType(AstCall* call, CompileContext& context)
{
    TypeRef type;
    if (AstNode* receiver = NativeMethodReceiver(call))
        receiver->GetType(type, context);
    return type;
}

AstNode* NativeMethodViewTypeNode(const AstNode* call)
{
    AstNode* method = NativeMethodOf(call);
    AstNode* receiver = NativeMethodReceiver(call);
    if (!method || !receiver || !(method->nodeFlags & kNodeSliceResult))
        return nullptr;
    AstNode* type = receiver->GetTypeNode();
    return type && (type->kind == AST_TYPE_ARRAY_REF || type->kind == AST_TYPE_DYNAMIC_ARRAY) ? type : nullptr;
}

void NativeMethodResult(AstCall* call, const AstNode* method, TypeRef& out, CompileContext& context)
{
    if (!(method->nodeFlags & kNodeSliceResult))
        return;
    TypeRef receiver = ReceiverType(call, context);
    int32_t kind = receiver.Kind();
    if (kind == Kind_ArrayRef) {
        // An array reference sliced again keeps its own type. Only the type pointer is passed on,
        // not the receiver's flags.
        out = TypeRef(receiver.type);
        return;
    }
    // Other receivers, strings among them, keep the declared result already in out.
    if (kind != Kind_DynamicArray)
        return;
    DataType* view = DataType::New();
    view->kind = Kind_ArrayRef;
    view->element = receiver.type->element;
    view->size = 16;
    view->alignment = 8;
    out = TypeRef(context.program.AddType(view));
}

// Only argument 0 can be the element: in a.insert(x, i), x takes the element type while i, at
// index 1, keeps its declared type.
static bool TakesElement(const AstNode* method, int32_t index)
{
    return index == 0 && (method->nodeFlags & (kNodeTakesElement | kNodeInsertsAtIndex));
}

void NativeMethodParameter(AstCall* call, const AstNode* method, int32_t index, TypeRef& out, CompileContext& context)
{
    if (!TakesElement(method, index))
        return;
    TypeRef receiver = ReceiverType(call, context);
    if (receiver.type && receiver.type->element.type)
        out = TypeRef(receiver.type->element.type);
}

// The syntax-tree counterpart of NativeMethodParameter, used by AstCall::GetContextType. Both rely
// on TakesElement, so the type expected of an argument and the type it is converted to stay in
// step.
AstNode* NativeMethodElementTypeNode(AstCall* call, int32_t index)
{
    AstNode* method = NativeMethodOf(call);
    AstNode* receiver = NativeMethodReceiver(call);
    if (!method || !receiver || !TakesElement(method, index))
        return nullptr;
    AstNode* array = receiver->GetTypeNode();
    if (!array || (array->kind != AST_TYPE_DYNAMIC_ARRAY && array->kind != AST_TYPE_ARRAY_REF) || array->ChildCount() < 1 ||
        !array->Child(0))
        return nullptr;
    return array->Child(0)->GetTypeNode();
}

// For a.insert(x, i) PushArguments then pushes x first and i second; other methods get their last
// argument pushed first.
bool NativeMethodPushesInOrder(const AstNode* method) { return (method->nodeFlags & kNodeInsertsAtIndex) != 0; }

static bool IsReceiverKind(int32_t kind)
{
    return kind == Kind_String || kind == Kind_DynamicArray || kind == Kind_ArrayRef;
}

// Whether an array reference has the method: the routines of dynamic
// arrays alone would read a capacity behind the view.
static bool ServesViews(const AstNode* method, CompileContext& context)
{
    NamedScope* views = context.arrayViewMembers;
    if (!views)
        return false;
    for (int32_t i = 0; i < views->symbols.Count(); i++)
        if (views->symbols.ValueAt(i) == method)
            return true;
    return false;
}

// The int the array routines find in slot 0: the element type's index in
// the program's type list, or the element size for a slice.
static bool PushElementInfo(AstCall* call, const AstNode* method, const TypeRef& receiver, CompileContext& context,
                            int32_t* extraSlots)
{
    *extraSlots = 0;
    // Methods with neither flag, such as those that need no element data, get no extra int and
    // extraSlots stays 0.
    if (!(method->nodeFlags & (kNodeArrayMethod | kNodeSliceMethod)))
        return true;
    const DataType* element = receiver.type ? receiver.type->element.type : nullptr;
    if (!element || receiver.Kind() == Kind_String)
        return context.Error(call, "invalid native prop call for type");
    int32_t value = element->size;
    if (method->nodeFlags & kNodeArrayMethod) {
        value = element->typeIndex;
        // The index must lead back to this very element type, since the routine sees only the
        // number. A type outside the program's list is refused here.
        if (value < 0 || value >= context.program.types.count || context.program.types[value] != element)
            return context.Error(call, "invalid native prop call for type");
    }
    // This slot is not entered on the type stack; the caller removes it by the extraSlots count.
    context.program.EmitPushInt(value);
    *extraSlots = 1;
    return true;
}

bool LoadNativeMethodReceiver(AstCall* call, const AstNode* method, CompileContext& context, int32_t temporarySlots,
                              int32_t* extraSlots)
{
    AstNode* receiver = NativeMethodReceiver(call);
    if (!receiver)
        return context.Error(call, "expected dot operator");
    TypeRef type;
    receiver->GetType(type, context);
    if (!IsReceiverKind(type.Kind()) || (type.Kind() == Kind_ArrayRef && !ServesViews(method, context)))
        return context.Error(call, "invalid native prop call for type");
    bool constMethod = (method->modifiers & kModConst) != 0;
    if (type.IsConst() && !constMethod)
        return context.Error(receiver, "cannot modify a constant");
    // Zero is a valid distance, so only a negative value means the receiver has storage. Only the
    // other branch has a type stack entry to pop.
    if (temporarySlots >= 0) {
        EmitTemporaryAddress(context, type, temporarySlots);
    } else {
        int32_t before = context.TempCount();
        if (!receiver->GenerateAddress(context, constMethod, true))
            return false;
        // Without a new entry, the pop below would remove one that belongs to an enclosing
        // expression.
        if (context.TempCount() <= before)
            return context.Error(receiver, "argument expression must return a value");
        context.PopTemp(true);
    }
    // Must come before the element int: the slot that held the address now keeps the old `this`,
    // and the int has to lie above it. After the call the int is popped first, then popthis
    // restores `this`.
    context.program.Emit(MakeWord(Op_loadthis, 0));
    return PushElementInfo(call, method, type, context, extraSlots);
}

bool RewriteNativePropertyCall(AstCall* call, CompileContext& context)
{
    AstNode* member = DotMember(call);
    // A child count of 1 means the callee alone, so a property call written with arguments is left
    // as it is.
    if (!member || !member->target || member->target->kind != AST_NPROP || call->ChildCount() != 1 || !call->parent)
        return false;
    AstNode* access = call->DetachChild(0);
    if (!call->parent->ReplaceChild(call, access)) {
        // Puts the callee back, so a failed replacement leaves the call whole.
        call->SetChild(0, access);
        return false;
    }
    // AstCall::Resolve is still running on this node when control returns, so the node is handed
    // to the context instead of being deleted here.
    context.AddDetachedNode(call);
    return true;
}

// ---------------------------------------------------------------------------
// Functions in the namespaces of built-in types

// The namespace of the built-in type of a value kind; null for other kinds.
static const char* TypeNamespaceName(int32_t kind)
{
    switch (kind) {
    case Kind_Int: return "__int";
    case Kind_UInt: return "__uint";
    case Kind_Long: return "__long";
    case Kind_ULong: return "__ulong";
    case Kind_Float: return "__float";
    case Kind_Double: return "__double";
    case Kind_Name: return "__name";
    case Kind_String: return "__string";
    default: return nullptr;
    }
}

static bool ArgumentsResolved(const AstCall* call)
{
    // Child 0 is the callee, so arguments start at 1. Their types choose the namespace and must be
    // settled first.
    for (int32_t i = 1; i < call->ChildCount(); i++)
        if (!call->Child(i) || !call->Child(i)->IsSubtreeResolved())
            return false;
    return true;
}

// The function of that name in the type namespace of argument's type, when
// its parameters take the call's arguments.
static AstFunc* FindInTypeNamespace(AstCall* call, AstNode* argument, const String& name, NamedScope* root,
                                    NamedScope** found, CompileContext& context)
{
    TypeRef type;
    argument->GetType(type, context);
    // The reference mark is dropped, so an int passed by reference also searches "__int".
    const char* space = TypeNamespaceName(type.RemoveReference().Kind());
    const RefPtr<NamedScope>* sub = space ? root->subScopes.FindValue(String::StringFromCStr(space)) : nullptr;
    if (!sub)
        return nullptr;
    AstNode* const* symbol = (*sub)->symbols.FindValue(name);
    if (!symbol || !*symbol || (*symbol)->kind != AST_FUNC)
        return nullptr;
    AstFunc* function = static_cast<AstFunc*>(*symbol);
    // The whole argument list is matched, so a namesake that does not fit is no candidate and
    // cannot make the call ambiguous.
    if (!function->MatchesCallArguments(call, context))
        return nullptr;
    *found = sub->Get();
    return function;
}

int32_t ResolveInTypeNamespaces(AstCall* call, CompileContext& context)
{
    AstNode* callee = call->ChildCount() > 0 ? call->Child(0) : nullptr;
    if (!context.retrying || !callee || callee->kind != AST_IDENT || (callee->nodeFlags & kNodeResolved) ||
        callee->target || !ArgumentsResolved(call))
        return Resolve_NoChange;
    NamedScope* root = OutermostScope(call);
    if (!root)
        return Resolve_NoChange;
    const String& name = static_cast<AstText*>(callee)->text;
    AstFunc* chosen = nullptr;
    NamedScope* chosenScope = nullptr;
    for (int32_t i = 1; i < call->ChildCount(); i++) {
        NamedScope* scope = nullptr;
        AstFunc* function = FindInTypeNamespace(call, call->Child(i), name, root, &scope, context);
        // Two int arguments both find the same function in "__int", which is no conflict. With an
        // int and a float, "__int" and "__float" may each hold a fitting function, and that is the
        // ambiguous case.
        if (!function || function == chosen)
            continue;
        if (chosen) {
            String message = String::Printf("ambiguous call to `%s'", name.CStr());
            context.Error(call, message.CStr());
            return Resolve_Error;
        }
        chosen = function;
        chosenScope = scope;
    }
    if (!chosen)
        return Resolve_NoChange;
    callee->target = chosen;
    callee->foundScope = chosenScope;
    callee->nodeFlags |= kNodeResolved;
    // AstCall::Resolve returns right after this result, before its own marking step. Without the
    // mark here, GenerateCall would reject a function flagged kNodeExcluded as removed.
    chosen->nodeFlags |= kNodeReferenced;
    return Resolve_Progress;
}
