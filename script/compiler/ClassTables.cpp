// Virtual tables of classes: slot assignment during layout (overrides take
// their base method's slot, new virtual methods the next one), the table in
// the globals block with its header words, and the special functions of
// structs and classes (constructor, destructor, copy, "__copy", the
// pointer types' functions, the state tables). A derived class takes over
// each state of its base that it does not declare itself as a state class
// of its own name, with a table of its own.
#include "Core/Containers/HashKey.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/LifetimeFunctions.h"
#include "script/compiler/NamedScope.h"

#include <cstring>

// Child 1 of a function node is its name. The cast holds only for an AST_IDENT there, so callers
// test the kind first.
static const String& FunctionName(const AstNode* function) { return static_cast<const AstText*>(function->Child(1))->text; }

static bool Fail(CompileContext& context, const AstNode* node, const char* format, const char* text)
{
    StringBuilder message;
    message.AppendFormat(format, text);
    return context.Error(node, message.CStr());
}

// The virtual modifier is not required: a plain method qualifies too and may receive a slot, which
// WriteMethodSlots can take back later. A destructor also passes this test and is singled out by
// the callers.
static bool IsTableCandidate(const AstNode* child)
{
    return child && child->kind == AST_FUNC && child->ChildCount() > 1 && child->Child(1)->kind == AST_IDENT &&
           !(child->modifiers & (kModStatic | kModFinal | kModConstructor));
}

// The method of that name the base chain declares, or null.
static AstFunc* BaseMethod(AstTypeStruct* base, const String& name)
{
    if (!base || !base->ownScope)
        return nullptr;
    // The name may resolve to something other than a function, such as a field; that counts as no
    // base method.
    AstNode* found = NamedScope::LookupMember(base->ownScope, name, true, false);
    return found && found->kind == AST_FUNC ? static_cast<AstFunc*>(found) : nullptr;
}

static bool OverrideBase(AstTypeClass* node, AstFunc* method, AstFunc* inherited, CompileContext& context)
{
    constexpr uint64_t kInherited = kModThreadUnsafe | kModThreadCall | kModState | kModDeprecated;
    // These marks pass from the base method to the override even when its declaration does not
    // repeat them.
    method->modifiers |= inherited->modifiers & kInherited;
    if (inherited->modifiers & kModFinal)
        return context.Error(method, "method already final");
    if (inherited->modifiers & kModStatic)
        return context.Error(method, "method already static");
    if (inherited->modifiers & kModPrivate)
        return context.Error(method, "cannot override private method");
    if (!method->CheckOverride(inherited, context))
        return false;
    // After the warning the method is treated as if override had been written, because
    // WriteMethodSlots decides by that modifier whether the slot is kept.
    if ((method->modifiers & kModVirtual) && !(method->modifiers & kModOverride)) {
        context.Warn(method, "missing override specifier", 3);
        method->modifiers |= kModOverride;
    }
    // The mark tells WriteMethodSlots, when it handles the base class, that the inherited method
    // is still called through its slot and must not be turned final.
    inherited->overridden = true;
    method->virtualSlot = inherited->virtualSlot;
    if (method->virtualSlot >= 0)
        node->slots.ValueAt(node->slots.FindOrAdd(FunctionName(method))) = method->virtualSlot;
    return true;
}

static bool AssignSlot(AstTypeClass* node, AstTypeStruct* base, AstFunc* method, CompileContext& context)
{
    AstFunc* inherited = BaseMethod(base, FunctionName(method));
    // A base method of the same name decides the matter alone: either the override is accepted and
    // shares its slot, or the declaration fails. No second slot is made for that name.
    if (inherited)
        return OverrideBase(node, method, inherited, context);
    if (method->modifiers & kModOverride)
        return context.Error(method, "no virtual override");
    // A destructor needs no numbered slot, since BuildTable puts the type's destructor entry into
    // slot 0.
    if (method->modifiers & kModDestructor)
        return true;
    // A state's table has to keep the slot numbering of the class it derives from; a slot of its
    // own would have no counterpart there.
    if (node->modifiers & kModState)
        return context.Error(method, "state classes cannot add new virtual methods (did you mean final?)");
    method->virtualSlot = node->slotCount++;
    node->slots.ValueAt(node->slots.FindOrAdd(FunctionName(method))) = method->virtualSlot;
    return true;
}

bool AssignTableSlots(AstTypeClass* node, AstTypeStruct* base, CompileContext& context)
{
    AstTypeClass* baseClass = base && base->kind == AST_CLASS ? static_cast<AstTypeClass*>(base) : nullptr;
    // Counting starts at 1 because slot 0 belongs to the destructor. A class without a base that
    // declares A and B gives them slots 1 and 2 and ends with slotCount 3. A derived class that
    // overrides A and adds C keeps A at 1, puts C at 3 and ends with 4.
    node->slotCount = baseClass ? baseClass->slotCount : 1;
    node->slots.Clear();
    // The base's names are copied with their slot numbers, so an inherited method can be found in
    // this class's map without walking the chain, as the ignores in BuildTable require.
    if (baseClass)
        for (int32_t i = 0; i < baseClass->slots.Count(); i++)
            node->slots.ValueAt(node->slots.FindOrAdd(baseClass->slots.KeyAt(i))) = baseClass->slots.ValueAt(i);
    for (AstNode* child : node->children) {
        if (!IsTableCandidate(child))
            continue;
        // The override modifier is accepted only together with virtual; override alone is an error
        // even if the base has such a method.
        if ((child->modifiers & kModOverride) && !(child->modifiers & kModVirtual))
            return context.Error(child, "no virtual override");
        if (!AssignSlot(node, base, static_cast<AstFunc*>(child), context))
            return false;
    }
    // Ignoring a method counts as overriding it: its slot must stay in use in the base, because
    // this class's table stores a special entry there. Names the base does not have are passed
    // over here and reported by BuildTable.
    for (const String& name : node->ignores)
        if (AstFunc* inherited = BaseMethod(base, name))
            inherited->overridden = true;
    // A state takes the number of the first class on its base chain that is not a state, so
    // objects keep one heap class number whichever state they are in. If the chain ends without
    // such a class, the node's own name is hashed.
    AstTypeStruct* owner = node;
    for (int32_t steps = 0; owner && (owner->modifiers & kModState) && steps < 4096; steps++)
        owner = owner->BaseDeclaration();
    if (!owner)
        owner = node;
    node->declared->heapClassNumber = int32_t(HashInt64(Name::FromCStr(owner->DeclaredName().CStr()).value));
    return true;
}

// ---------------------------------------------------------------------------
// The table in the globals block

static void WriteTableSlot(CompileContext& context, int32_t tableOffset, int32_t slots, int32_t slot, int64_t entry)
{
    // The position is computed in 64 bits so that the bounds test cannot be defeated by overflow.
    // A slot outside the table or the block is dropped silently, which includes slot -1 of a
    // method that has none.
    int64_t at = int64_t(tableOffset) + int64_t(slot) * 8;
    if (tableOffset < 0 || slot < 0 || slot >= slots || at + 8 > context.program.data.globals.count)
        return;
    memcpy(context.program.data.globals.data + at, &entry, 8);
}

static int64_t ReadTableSlot(CompileContext& context, int32_t tableOffset, int32_t slot)
{
    // A slot that cannot be read yields -1, the same value AllocateTableFor puts into slots not
    // yet written.
    int64_t entry = -1;
    int64_t at = int64_t(tableOffset) + int64_t(slot) * 8;
    if (tableOffset >= 0 && slot >= 0 && at + 8 <= context.program.data.globals.count)
        memcpy(&entry, context.program.data.globals.data + at, 8);
    return entry;
}

static void WriteSlot(CompileContext& context, const AstTypeClass* node, int32_t slot, int64_t entry)
{
    WriteTableSlot(context, node->tableOffset, node->slotCount, slot, entry);
}

static int64_t ReadSlot(CompileContext& context, const AstTypeClass* node, int32_t slot)
{
    return ReadTableSlot(context, node->tableOffset, slot);
}

// Native class information, owning module and destroy hook, then the type
// descriptor, then the slots (all -1 until written). Returns the offset of
// the first slot.
static int32_t AllocateTableFor(DataType* type, int32_t slots, CompileContext& context)
{
    // The temporary descriptor serves only to ask for a size and an alignment. Three slots need (4
    // + 3) * 8 = 56 bytes: 32 for the four header words and 24 for the slots.
    DataType block;
    block.size = (4 + slots) * 8;
    block.alignment = 8;
    int32_t offset = context.program.AllocGlobal(TypeRef(&block));
    // Table offsets point past the header, so slot n lies at tableOffset + 8n and the type
    // descriptor written below is found at tableOffset - 8.
    int32_t tableOffset = offset + 32;
    uint64_t descriptor = uint64_t(uintptr_t(type));
    memcpy(context.program.data.globals.data + offset + 24, &descriptor, 8);
    type->virtualTableOffset = tableOffset;
    for (int32_t slot = 0; slot < slots; slot++)
        WriteTableSlot(context, tableOffset, slots, slot, -1);
    // The range covers the slots alone, without the header words.
    context.AddVirtualTableRange(tableOffset, slots);
    return tableOffset;
}

static void AllocateTable(AstTypeClass* node, CompileContext& context)
{
    node->tableOffset = AllocateTableFor(node->declared, node->slotCount, context);
}

// Stores the code positions of the class's own methods over the entries copied from the base. A
// position can still be negative if the method's code has not been generated, so a later
// BuildTable pass stores it again.
static bool WriteMethodSlots(AstTypeClass* node, bool hasBase, CompileContext& context)
{
    for (AstNode* child : node->children) {
        if (!IsTableCandidate(child) || (child->modifiers & kModDestructor))
            continue;
        AstFunc* method = static_cast<AstFunc*>(child);
        bool overrides = (method->modifiers & kModOverride) != 0;
        // A class without a base keeps all its candidates in the table, overridden or not. Only a
        // method newly introduced by a derived class can lose its slot below.
        if (!hasBase || overrides) {
            // One class cannot both define a method and list it as ignored, since both would claim
            // the same slot.
            for (const String& ignored : node->ignores)
                if (ignored == FunctionName(method))
                    return context.Error(method, "method already tagged as ignored");
            WriteSlot(context, node, method->virtualSlot, method->codePosition);
            continue;
        }
        // A method that overrides nothing and that no derived class
        // overrides cannot be called virtually: it becomes final.
        if (method->overridden) {
            WriteSlot(context, node, method->virtualSlot, method->codePosition);
            continue;
        }
        // The slot is cleared but slotCount stays, so the numbers of the other methods do not
        // shift. On later passes the method is final, IsTableCandidate rejects it, and the 0
        // remains.
        if (method->virtualSlot >= 0)
            WriteSlot(context, node, method->virtualSlot, 0);
        node->slots.Remove(FunctionName(method));
        method->virtualSlot = -1;
        method->modifiers = (method->modifiers & ~kModVirtual) | kModFinal;
    }
    return true;
}

static bool InheritStates(AstTypeClass* node, AstTypeClass* baseClass, CompileContext& context);

// Can be run repeatedly: the table is allocated once and its entries are rewritten on each call,
// picking up code positions and destructor entries that have become known since. A class not yet
// declared or laid out is skipped without an error.
static bool BuildTable(AstTypeClass* node, CompileContext& context)
{
    if (!node->laidOut || !node->declared)
        return true;
    AstTypeStruct* base = node->BaseDeclaration();
    AstTypeClass* baseClass = base && base->kind == AST_CLASS ? static_cast<AstTypeClass*>(base) : nullptr;
    // The base's table is brought up to date first, because its entries are copied below and its
    // inherited states are read by InheritStates.
    if (baseClass && !BuildTable(baseClass, context))
        return false;
    if (node->tableOffset < 0)
        AllocateTable(node, context);
    // Copying starts at slot 1, as slot 0 holds this class's own destructor entry. Own methods are
    // written afterwards so that overrides replace the copied entries.
    if (baseClass)
        for (int32_t slot = 1; slot < baseClass->slotCount; slot++)
            WriteSlot(context, node, slot, ReadSlot(context, baseClass, slot));
    WriteSlot(context, node, 0, node->declared->destructorEntry);
    if (!WriteMethodSlots(node, baseClass != nullptr, context))
        return false;
    // Done last so that the entry 1 replaces the method address copied from the base. The name
    // must still be in the slot map; a final method or an unknown name is an error.
    for (const String& name : node->ignores) {
        const int32_t* slot = node->slots.FindValue(name);
        if (!slot)
            return Fail(context, node, "ignored method %s not found or final", name.CStr());
        WriteSlot(context, node, *slot, 1);
    }
    // States do not inherit states themselves. If state B::S derives from B, doing so would
    // collect the states of B, which builds the table of B::S again, without end.
    if (baseClass && !(node->modifiers & kModState))
        return InheritStates(node, baseClass, context);
    return true;
}

// ---------------------------------------------------------------------------
// Inherited states

// A state's full type name maps to its short name, and the pair (owning
// class, short name) to the full name.
static void RegisterState(ScriptProgram& program, Name owner, const String& full, const char* shortText)
{
    // For a class Door and its state "Door::Open", the first map gives "Door::Open" the short name
    // "Open", and the second gives the pair (Door, "Open") the full name. Registering the same
    // state again just overwrites equal entries.
    Name shortName = Name::FromCStr(shortText);
    Name fullName = Name::FromCStr(full.CStr());
    program.stateKeys.ValueAt(program.stateKeys.FindOrAdd(fullName)) = shortName.value;
    StateResolutionKey key{owner.value, shortName.value};
    program.stateResolution.ValueAt(program.stateResolution.FindOrAdd(key)) = fullName;
}

static bool IsStateClass(const AstNode* child)
{
    return child && child->kind == AST_CLASS && (child->modifiers & kModState);
}

// The text after the last colon of a state's type name, or null.
static const char* ShortStateName(const String& full)
{
    // For "Door::Open" this points at "Open" inside the argument's own text, so the result is
    // valid only as long as that string is.
    const char* colon = strrchr(full.CStr(), ':');
    return colon ? colon + 1 : nullptr;
}

// Every state of a class with its table: the declared ones (tables built
// first) and those it inherited itself.
static bool CollectStates(AstTypeClass* node, CompileContext& context, Array<AstTypeClass::StateTable>& out)
{
    for (AstNode* child : node->children) {
        if (!IsStateClass(child))
            continue;
        AstTypeClass* state = static_cast<AstTypeClass*>(child);
        if (!BuildTable(state, context))
            return false;
        if (state->declared && state->tableOffset >= 0)
            out.Add(AstTypeClass::StateTable{state->declared, state->tableOffset, state->slotCount});
    }
    // States the class took over from its own base are passed on too, so a state reaches classes
    // several levels further down. The list is complete only after the class's own BuildTable,
    // which BuildTable of the derived class calls first.
    for (const AstTypeClass::StateTable& inherited : node->inheritedStates)
        out.Add(inherited);
    return true;
}

static bool DeclaresState(AstTypeClass* node, const char* shortName)
{
    for (AstNode* child : node->children)
        if (IsStateClass(child)) {
            // The string is kept in a local because the short name points into it. A name without
            // a colon is compared as a whole.
            String full = static_cast<AstTypeClass*>(child)->DeclaredName();
            const char* own = ShortStateName(full);
            if (strcmp(own ? own : full.CStr(), shortName) == 0)
                return true;
        }
    return false;
}

static bool TypeNameTaken(ScriptProgram& program, const String& name)
{
    for (DataType* type : program.types)
        if (type && type->name == name)
            return true;
    return false;
}

// A new class type for the inherited state, derived from this class: its
// size, alignment and state-owner hash with the base state's flags.
static DataType* MakeInheritedState(AstTypeClass* node, const DataType* baseState, const String& name,
                                    CompileContext& context)
{
    // The new type's base is the inheriting class and not the base state; what the state itself
    // overrides is merged into its table by WriteInheritedSlots. The flags come from the base
    // state.
    ScriptProgram& program = context.program;
    const DataType* owner = node->declared;
    DataType* type = DataType::New();
    type->kind = Kind_Class;
    type->name = name;
    type->size = owner->size;
    type->alignment = owner->alignment;
    type->heapClassNumber = owner->heapClassNumber;
    type->declarationFlags = baseState->declarationFlags;
    type->base = TypeRef(node->declared, 0);
    type = program.AddType(type);
    type->BuildAncestorList();
    program.BindClassName(type->className, type);
    // The local array can be dropped afterwards, since the three pointer types are already
    // registered with the program and know each other.
    DataType* pointers[3];
    DeclareClassPointerTypes(type, pointers, context);
    return type;
}

// Slot j takes the base state's entry where the base state overrides the
// base class, else this class's entry; slot 0 always this class's.
static void WriteInheritedSlots(AstTypeClass* node, AstTypeClass* baseClass, const AstTypeClass::StateTable& baseState,
                                const AstTypeClass::StateTable& state, CompileContext& context)
{
    // Say the base class has slots [d, 10, 20], its state [s, 10, 25] and this class [e, 11, 20,
    // 30]. Slot 1 is the same in base and state, so this class's 11 stays; slot 2 differs, so the
    // state's 25 wins; slot 3 is beyond the base state's table and stays 30. The result is [e, 11,
    // 25, 30].
    for (int32_t slot = 0; slot < state.slotCount; slot++) {
        int64_t entry = ReadSlot(context, node, slot);
        if (slot > 0 && slot < baseState.slotCount) {
            int64_t stateEntry = ReadTableSlot(context, baseState.tableOffset, slot);
            if (stateEntry != ReadSlot(context, baseClass, slot))
                entry = stateEntry;
        }
        WriteTableSlot(context, state.tableOffset, state.slotCount, slot, entry);
    }
}

static AstTypeClass::StateTable* FindInherited(AstTypeClass* node, const String& name)
{
    // This is how a later pass finds the state it made before instead of creating it twice. The
    // pointer refers into the array and lasts only until something is added to it.
    for (AstTypeClass::StateTable& state : node->inheritedStates)
        if (state.type->name == name)
            return &state;
    return nullptr;
}

// Each state of the base that this class does not declare under the same
// short name becomes this class's state "<class>::<short name>".
static bool InheritStates(AstTypeClass* node, AstTypeClass* baseClass, CompileContext& context)
{
    Array<AstTypeClass::StateTable> baseStates;
    if (!CollectStates(baseClass, context, baseStates))
        return false;
    for (const AstTypeClass::StateTable& baseState : baseStates) {
        const char* shortName = ShortStateName(baseState.type->name);
        // The short name is needed to build the new state's name, so a base state whose type name
        // has no colon is an error.
        if (!shortName)
            return context.Error(node, "invalid base state name");
        // A state declared here replaces the base's state of the same short name, so nothing is
        // taken over for it.
        if (DeclaresState(node, shortName))
            continue;
        StringBuilder text;
        // With a class Gate derived from Door, the state "Door::Open" becomes "Gate::Open".
        text.AppendFormat("%s::%s", node->declared->name.CStr(), shortName);
        String name = text.ToString();
        AstTypeClass::StateTable* state = FindInherited(node, name);
        if (!state) {
            // Tested only when the state is first created; on later passes the type made here
            // would itself be found under that name.
            if (TypeNameTaken(context.program, name))
                return context.Error(node, "cannot inherit base state: type already defined");
            DataType* type = MakeInheritedState(node, baseState.type, name, context);
            // The table has as many slots as this class's and not as the base state's, so methods
            // this class added can be reached while the state is active.
            int32_t tableOffset = AllocateTableFor(type, node->slotCount, context);
            node->inheritedStates.Add(AstTypeClass::StateTable{type, tableOffset, node->slotCount});
            RegisterState(context.program, node->className, name, shortName);
            // Taken from the array again after Add, so that state refers to the stored element.
            state = &node->inheritedStates[node->inheritedStates.count - 1];
        }
        // The destructor and the state delegate are placed after the first
        // table pass; each pass takes them over again.
        state->type->destructorEntry = node->declared->destructorEntry;
        state->type->stateDelegateOffset = node->declared->stateDelegateOffset;
        WriteInheritedSlots(node, baseClass, baseState, *state, context);
    }
    return true;
}

bool AstTypeClass::GenerateTables(CompileContext& context)
{
    if ((modifiers & kModTemplate) || (nodeFlags & kNodeExcluded))
        return true;
    // The class is built again here, then the nested declarations are visited; slots of methods
    // generated since the last pass get their code positions.
    return BuildTable(this, context) && AstNode::GenerateTables(context);
}

// ---------------------------------------------------------------------------
// Special functions

static AstNode* FindMethod(AstTypeStruct* node, const char* name)
{
    // Only the declaration's direct children are searched, so a method of a base is not found. The
    // first match wins.
    for (AstNode* child : node->children)
        if (child && child->kind == AST_FUNC && child->Child(1)->kind == AST_IDENT && FunctionName(child) == name)
            return child;
    return nullptr;
}

// A struct's own "__copy(dst, src)": static, two by-reference parameters of
// the struct's type, returning void.
static bool CheckOwnCopy(AstTypeStruct* node, CompileContext& context)
{
    AstNode* copy = FindMethod(node, "__copy");
    // Without a __copy of its own the struct is accepted and copyEntry is left untouched.
    if (!copy)
        return true;
    if (!(copy->modifiers & kModStatic))
        return context.Error(copy, "__copy must be a static method");
    AstNode* parameters = copy->ChildCount() > 2 ? copy->Child(2) : nullptr;
    if (!parameters || parameters->ChildCount() != 2)
        return context.Error(copy, "__copy must take exactly two arguments (dst, src)");
    if (copy->Child(0)->kind != AST_TYPE_VOID)
        return context.Error(copy, "__copy must return void");
    for (AstNode* parameter : parameters->children) {
        TypeRef type;
        parameter->GetType(type, context);
        // The descriptors themselves are compared, so a parameter of a derived or merely similar
        // struct type is rejected.
        if (type.type != node->declared)
            return context.Error(parameter, "invalid argument type to __copy");
        // The reference may be marked on the parameter node or carried by its type; either one is
        // enough.
        if (!(parameter->modifiers & kModReference) && !(type.flags & kTypeReference))
            return context.Error(parameter, "argument to __copy must be a reference");
    }
    // Generated now: the copy functions made next call it for every copy.
    AstFunc* function = static_cast<AstFunc*>(copy);
    if (function->codePosition < 0 && !function->GenerateCode(context.program))
        return false;
    // The entry must be set before GenerateDestructorAndCopy runs for this struct, which is why
    // GenerateSpecialFunctions makes this check first.
    if (function->codePosition >= 0)
        node->declared->copyEntry = function->codePosition;
    return true;
}

// Bodies the special functions call wait on the function's call fixups.
static void BindBodies(const Array<PendingBody>& bodies)
{
    // Each label in the generated code that stands for a method body is handed to that method,
    // which fills in the address through its call fixups.
    for (const PendingBody& pending : bodies)
        static_cast<AstFunc*>(static_cast<AstNode*>(pending.body))->AddCallFixup(pending.label);
}

// Nested state classes enter the program's two state tables.
static void RegisterStates(AstTypeClass* node, CompileContext& context)
{
    // Only states declared in the class itself are entered here; those taken over from a base are
    // registered by InheritStates when they are created.
    for (AstNode* child : node->children) {
        if (!child || child->kind != AST_CLASS || !(child->modifiers & kModState))
            continue;
        String full = static_cast<AstTypeClass*>(child)->DeclaredName();
        const char* colon = strrchr(full.CStr(), ':');
        RegisterState(context.program, node->className, full, colon ? colon + 1 : full.CStr());
    }
    // The offset is recorded only if the member exists and really is a delegate. InheritStates
    // copies it to the inherited states, so it must be known before the last BuildTable pass.
    const TypeMember* delegate = node->declared->FindMember(context.InternString(String::StringFromCStr("current_state_delegate")));
    if (delegate && delegate->type.Kind() == Kind_Delegate)
        node->declared->stateDelegateOffset = int32_t(delegate->offset);
}

bool AstTypeStruct::GenerateSpecialFunctions(CompileContext& context)
{
    if ((modifiers & kModTemplate) || (nodeFlags & kNodeExcluded) || !declared)
        return true;
    // The children go first, so nested types have their special functions before the enclosing
    // type's are generated.
    if (!AstNode::GenerateSpecialFunctions(context))
        return false;
    if (helpersDone)
        return true;
    // Set before the work starts, so the functions of a declaration are generated at most once,
    // even if a step below fails.
    helpersDone = true;
    SkipUnreferencedInstanceMethods(this);
    // A declaration without any storage still gets one byte, so its values do not have size zero.
    if (declared->size == 0) {
        declared->size = 1;
        declared->alignment = 1;
    }
    AstTypeClass* asClass = kind == AST_CLASS ? static_cast<AstTypeClass*>(this) : nullptr;
    // This first pass allocates the table, so the type's virtualTableOffset is already set when
    // the constructor is generated. Slot 0 may still lack its final destructor entry.
    if (asClass && !BuildTable(asClass, context))
        return false;
    TypeRef type;
    // GetType adds the constructor and destructor marks found among the methods, which the bare
    // descriptor reference would not carry into the two tests below.
    GetType(type, context);
    Array<PendingBody> bodies;
    ScriptProgram& program = context.program;
    // Classes get a destructor, a copy function and a constructor regardless of their members; a
    // struct gets them only when its type needs them.
    if (DataType::NeedsDestructor(type) || asClass) {
        if (!asClass && !CheckOwnCopy(this, context))
            return false;
        if (!GenerateDestructorAndCopy(declared, program, &bodies))
            return context.Error(this, "failed to generate destructors");
    }
    if ((DataType::NeedsConstructor(type) || asClass) && !GenerateConstructor(declared, program, &bodies))
        return context.Error(this, "failed to generate constructors");
    // Bound once both generators have added their calls to the list.
    BindBodies(bodies);
    if (!asClass)
        return true;
    RegisterStates(asClass, context);
    // Index 1 is the strong and 2 the weak pointer type. The raw pointer type at index 0 is left
    // out, so no destructor or copy function is generated for it.
    for (DataType* pointer : {asClass->pointers[1], asClass->pointers[2]})
        if (pointer && !GenerateDestructorAndCopy(pointer, program, nullptr))
            return context.Error(this, "failed to generate destructors");
    // The second pass writes the destructor entry that exists by now into slot 0 and hands it,
    // with the state delegate's offset, on to the inherited states.
    return BuildTable(asClass, context);
}
