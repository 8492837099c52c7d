/*
 * Supports calls of the form receiver.member(...) whose member resolved to a native method or
 * property of a string, dynamic array or array reference. The helpers read one tree shape: the
 * call's child 0 is the dot node, whose children are the receiver and the member, and the member's
 * target is the declaration. Names must therefore be resolved first. Result and parameter types
 * are derived from the receiver's type, and LoadNativeMethodReceiver then emits the code that
 * loads the receiver.
 */
#include "script/compiler/NativePropCalls.h"

#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Opcodes.h"

static AstNode* DotMember(const AstNode* call)
{
    AstNode* callee = call && call->ChildCount() > 0 ? call->Child(0) : nullptr;
    if (!callee || callee->kind != AST_OP_DOT || callee->ChildCount() < 2 || !callee->Child(1))
        return nullptr;
    return callee->Child(1);
}

AstNode* NativeMethodOf(const AstNode* call)
{
    AstNode* member = DotMember(call);
    AstNode* target = member ? member->target : nullptr;
    return target && target->kind == AST_NPROP_METHOD ? target : nullptr;
}

// Does not look at the member, so a non-null receiver alone does not mean that the call is native;
// NativeMethodOf answers that.
AstNode* NativeMethodReceiver(const AstNode* call)
{
    AstNode* callee = call && call->ChildCount() > 0 ? call->Child(0) : nullptr;
    return callee && callee->kind == AST_OP_DOT && callee->ChildCount() > 0 ? callee->Child(0) : nullptr;
}

// A node may carry no scope of its own, so the nearest ancestor's is used as the start of the
// climb to the outermost one.
static NamedScope* RootScopeOf(const AstNode* node)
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
    NamedScope* root = RootScopeOf(from);
    if (!method || !root)
        return nullptr;
    // The method node's text is the name of the implementing function, which has to be declared
    // directly in the outermost scope. The cast requires method to be a text node.
    AstNode* const* found = root->symbols.FindValue(static_cast<const AstText*>(method)->text);
    AstNode* function = found ? *found : nullptr;
    return function && function->kind == AST_FUNC ? static_cast<AstFunc*>(function) : nullptr;
}

static TypeRef ReceiverType(AstCall* call, CompileContext& context)
{
    TypeRef type;
    if (AstNode* receiver = NativeMethodReceiver(call))
        receiver->GetType(type, context);
    return type;
}

// Leaves out untouched unless the method is flagged as returning a slice, so the caller must have
// put the declared result type there first.
void NativeMethodResult(AstCall* call, const AstNode* method, TypeRef& out, CompileContext& context)
{
    if (!(method->nodeFlags & kNodeSliceResult))
        return;
    TypeRef receiver = ReceiverType(call, context);
    int32_t kind = receiver.Kind();
    if (kind == Kind_ArrayRef) {
        out = TypeRef(receiver.type);
        return;
    }
    if (kind != Kind_DynamicArray)
        return;
    // Slicing a dynamic array yields another kind of type, so a view over the same element type is
    // built and registered. The type that AddType returns is the one to use, not view itself.
    DataType* view = DataType::New();
    view->kind = Kind_ArrayRef;
    view->element = receiver.type->element;
    view->size = 16;
    view->alignment = 8;
    out = TypeRef(context.program.AddType(view));
}

static bool TakesElement(const AstNode* method, int32_t index)
{
    return index == 0 && (method->nodeFlags & (kNodeTakesElement | kNodeInsertsAtIndex));
}

// Replaces the declared type of argument 0 with the receiver's element type for methods that take
// an element; in other cases out keeps what the caller put there.
void NativeMethodParameter(AstCall* call, const AstNode* method, int32_t index, TypeRef& out, CompileContext& context)
{
    if (!TakesElement(method, index))
        return;
    TypeRef receiver = ReceiverType(call, context);
    if (receiver.type && receiver.type->element.type)
        out = TypeRef(receiver.type->element.type);
}

// The counterpart of NativeMethodParameter for callers that need the type's node rather than the
// type.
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

bool NativeMethodPushesInOrder(const AstNode* method) { return (method->nodeFlags & kNodeInsertsAtIndex) != 0; }

static bool IsReceiverKind(int32_t kind)
{
    return kind == Kind_String || kind == Kind_DynamicArray || kind == Kind_ArrayRef;
}

// The int the array routines find in slot 0: the element type's index in
// the program's type list, or the element size for a slice.
static bool PushElementInfo(AstCall* call, const AstNode* method, const TypeRef& receiver, CompileContext& context,
                            int32_t* extraSlots)
{
    *extraSlots = 0;
    if (!(method->nodeFlags & (kNodeArrayMethod | kNodeSliceMethod)))
        return true;
    const DataType* element = receiver.type ? receiver.type->element.type : nullptr;
    if (!element || receiver.Kind() == Kind_String)
        return context.Error(call, "invalid native prop call for type");
    int32_t value = element->size;
    // A slice of 12-byte elements pushes 12, while an array whose element type is entry 7 of the
    // program's list pushes 7. The index is checked against the list first, because the emitted
    // number is all that identifies the type.
    if (method->nodeFlags & kNodeArrayMethod) {
        value = element->typeIndex;
        if (value < 0 || value >= context.program.types.count || context.program.types[value] != element)
            return context.Error(call, "invalid native prop call for type");
    }
    context.program.EmitPushInt(value);
    *extraSlots = 1;
    return true;
}

// The receiver's address is generated first, then taken off the stack by loadthis, and only then
// is the element word pushed, so that word is not mistaken for the address. extraSlots is written
// only once that last step is reached, so read it only after success.
bool LoadNativeMethodReceiver(AstCall* call, const AstNode* method, CompileContext& context, int32_t* extraSlots)
{
    AstNode* receiver = NativeMethodReceiver(call);
    if (!receiver)
        return context.Error(call, "expected dot operator");
    TypeRef type;
    receiver->GetType(type, context);
    if (!IsReceiverKind(type.Kind()))
        return context.Error(call, "invalid native prop call for type");
    bool constMethod = (method->modifiers & kModConst) != 0;
    if (type.IsConst() && !constMethod)
        return context.Error(receiver, "cannot modify a constant");
    int32_t before = context.TempCount();
    if (!receiver->GenerateAddress(context, constMethod, true))
        return false;
    // Generating the address can succeed without leaving a value; loadthis and PopTemp need one to
    // consume.
    if (context.TempCount() <= before)
        return context.Error(receiver, "argument expression must return a value");
    context.program.Emit(MakeWord(Op_loadthis, 0));
    context.PopTemp(true);
    return PushElementInfo(call, method, type, context, extraSlots);
}

bool RewriteNativePropertyCall(AstCall* call, CompileContext& context)
{
    // Only a call without arguments qualifies, child 0 being the callee. False means that nothing
    // was rewritten and no error was reported.
    AstNode* member = DotMember(call);
    if (!member || !member->target || member->target->kind != AST_NPROP || call->ChildCount() != 1 || !call->parent)
        return false;
    AstNode* access = call->DetachChild(0);
    // The access must be detached before it can take the call's place; if the parent refuses, it
    // is put back so the tree is as before.
    if (!call->parent->ReplaceChild(call, access)) {
        call->SetChild(0, access);
        return false;
    }
    // The call is out of the tree now but is handed to the context, not deleted here.
    context.AddDetachedNode(call);
    return true;
}
