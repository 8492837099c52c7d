// The engine classes and structs offered to scripts: native records in the
// script module and, after a compile, the links between the reflection
// classes and the compiled script classes.
#include "engine/classes/EngineNatives.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/natives/EngineScriptLayouts.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/scripthost/ScriptDumps.h"
#include "engine/scripthost/ScriptHost.h"

#include "Core/Diag/Log.h"
#include "Core/Lex/TokenStream.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"

#include <algorithm>
#include <cstring>

namespace {

// The classes in the order the reflection classes are joined with the
// script classes.
const char* const kLinkedClasses[] = {
    "Core::Object",           "Core::Package",        "Engine::Actor",           "Engine::ZoneInfo",
    "Engine::Backdrop",       "Engine::PlayerStart",  "Engine::MapInfo",         "Engine::Light",
    "Engine::PhysActor",      "Engine::Brush",        "Engine::PathNode",        "Engine::Mover",
    "Engine::ParticleEffect", "Engine::DynamicLight", "Engine::NavAgent",        "Engine::Render2D",
    "Engine::Game",           "Engine::Model",        "Engine::ReflectionProbe", "Engine::PathCurve",
    "Engine::NavMeshLink",    "Engine::CustomRender", "Engine::Render3D",        "Engine::RenderTextureBase",
    "Engine::RenderTexture2D", "Engine::RenderTexture3D",
};

} // namespace

// Both bounds matter: the loop stops at the returned count and at the buffer's 64 entries, so a
// larger count cannot read past the buffer.
void RegisterEngineStructs(ScriptModule& module)
{
    ScriptStructLayout layouts[64];
    int32_t count = GetScriptStructLayouts(layouts, 64);
    for (int32_t i = 0; i < count && i < 64; i++)
        module.RegisterStruct(layouts[i].name, layouts[i].size, layouts[i].alignment);
}

void RegisterEngineClasses(ScriptModule& module)
{
    // Static storage keeps the table off the stack. Another call refills the same array, so layout
    // references from an earlier call must not be kept.
    static ScriptClassLayout layouts[kScriptClassCount];
    int32_t count = GetScriptClassLayouts(layouts, kScriptClassCount);
    for (int32_t i = 0; i < count && i < kScriptClassCount; i++) {
        const ScriptClassLayout& layout = layouts[i];
        // The binder takes the properties of this class, while its natives go to the module
        // directly, found by the layout's name.
        NativeClassBinder binder =
            module.RegisterClass(layout.name, layout.size, layout.alignment, layout.create, layout.destroy);
        for (int32_t m = 0; m < layout.memberCount; m++)
            binder.AddProperty(layout.members[m].name, layout.members[m].offset);
        const EngineNative* natives = nullptr;
        int32_t nativeCount = GetClassNatives(layout.name, &natives);
        for (int32_t n = 0; n < nativeCount; n++)
            module.RegisterNative(natives[n].name, natives[n].function);
    }
}

// Joins both sides of a class: the reflection class gets the script vtable and the module gets the
// reflection class. A name missing on either side is skipped, so the script classes must already
// be compiled. Joined classes are recorded in root.linkedClasses, which UnlinkEngineClassInfos
// walks.
void LinkEngineClassInfos(EngineRoot& root)
{
    if (!root.module)
        return;
    for (const char* className : kLinkedClasses) {
        Name name = Name::FromCStr(className);
        ClassInfo* classInfo = FindEngineClassInfo(className);
        uint64_t* vtable = root.module->GetClassVTable(name);
        if (!classInfo || !vtable)
            continue;
        SetClassScriptTable(classInfo, reinterpret_cast<void**>(vtable));
        root.module->SetClassNativeInfo(name, classInfo);
        root.linkedClasses.Add(classInfo);
    }
}

// Takes the script tables back from the classes LinkEngineClassInfos recorded. The list is emptied
// afterwards, so a second call does nothing.
void UnlinkEngineClassInfos(EngineRoot& root)
{
    for (ClassInfo* classInfo : root.linkedClasses)
        SetClassScriptTable(classInfo, nullptr);
    root.linkedClasses.Clear();
}

// ---------------------------------------------------------------------------
// Reflection classes for classes written in scripts: every compiled class
// that derives from Core::Object and is not an engine class gets a
// ClassInfo with one property per data member, so that it can be created by
// name, saved in packages and edited like the engine's own classes.

using namespace ScriptReflection;

namespace {

// Declaration flags of script classes read here.
constexpr uint64_t kDeclPlaceable = 0x4000000;
// Storage modifiers the compiler keeps with each member.
constexpr int32_t kMemberTransient = 0x800;
constexpr int32_t kMemberEditable = 0x2000000;

// Object flag every instance of a script class receives.
constexpr uint32_t kScriptInstanceFlag = 0x40000000;

// Script types and the reflection types made for them, for one binding.
struct ScriptTypeMapping {
    const DataType* script;
    TypeInfo* reflected;
};

// Shared by MapScriptType, which fills it, and the last pass of BindScriptClassInfos, which
// resolves pointer targets through it. The keys are raw DataType pointers, so the map must be
// emptied by DeleteScriptClassInfos before those types go away, or a new type at an old address
// would match a stale entry.
Array<ScriptTypeMapping> s_typeMap;

// Compares addresses, not names: two DataType objects with the same text are separate entries.
// Null means the type has not been mapped yet.
TypeInfo* FindMapped(const DataType* type)
{
    for (const ScriptTypeMapping& mapping : s_typeMap)
        if (mapping.script == type)
            return mapping.reflected;
    return nullptr;
}

// Returns its second argument so that MapScriptType can record and return in one statement. It
// does not look for an existing entry; MapScriptType has done that first.
TypeInfo* Remember(const DataType* type, TypeInfo* reflected)
{
    s_typeMap.Add({ type, reflected });
    return reflected;
}

// The kind is checked as well as the text, so a quoted string spelling the same word does not
// match.
bool TokenIs(const Token& token, const char* text)
{
    return token.kind == kTokenIdentifier && strcmp(token.text, text) == 0;
}

bool IsStringToken(const Token& token) { return token.kind == kTokenString || token.kind == kTokenSingleString; }

// The member types a special attribute accepts.
enum AcceptedType { kNameOrString, kStringOnly, kNameOnly, kVec4 };

// An attribute word, the property flag it sets, and the member type it needs before the flag is
// set.
struct SpecialAttribute {
    const char* word;
    int32_t flag;
    AcceptedType accepts;
};

const SpecialAttribute kSpecialAttributes[] = {
    { "target_name", 0x8000, kNameOrString },  { "model_name", 0x1000, kStringOnly },
    { "sound_name", 0x400, kStringOnly },       { "music_name", 0x800, kStringOnly },
    { "particle_name", 0x2000, kStringOnly },   { "material_name", 0x200, kStringOnly },
    { "class_name", 0x100, kNameOnly },          { "vec4_color", 0x4000, kVec4 },
    { "reverb_name", 0x10000, kStringOnly },    { "multiline_text", 0x20000, kStringOnly },
    { "font_name", 0x40000, kStringOnly },      { "image_filename", 0x80000, kStringOnly },
};

// The Vec4 case compares the type's text and so dereferences the type pointer. BindScriptMembers
// calls this after MapScriptType has succeeded, which rules out a null type.
bool Accepts(AcceptedType accepts, const TypeRef& type)
{
    int32_t kind = type.Kind();
    switch (accepts) {
    case kNameOrString:
        return kind == Kind_Name || kind == Kind_String;
    case kStringOnly:
        return kind == Kind_String;
    case kNameOnly:
        return kind == Kind_Name;
    case kVec4:
        return type.type->ToString() == String::StringFromCStr("Geom::Vec4");
    }
    return false;
}

const char* BasicTypeName(int32_t kind)
{
    switch (kind) {
    case Kind_Bool: return "Bool";
    case Kind_Byte: return "Byte";
    case Kind_SByte: return "SByte";
    case Kind_Short: return "Short";
    case Kind_UShort: return "UShort";
    case Kind_Int: return "Int";
    case Kind_UInt: return "UInt";
    case Kind_Long: return "Long";
    case Kind_ULong: return "ULong";
    case Kind_Float: return "Float";
    case Kind_Double: return "Double";
    case Kind_String: return "String";
    case Kind_Name: return "Name";
    default: return nullptr;
    }
}

ScriptContext* CallingContext()
{
    EngineRoot* root = GetEngineRoot();
    return root ? GetThreadScriptContext(*root) : nullptr;
}

// Array elements of script types go through the script program on the
// calling thread's context, under that context's lock.
uint64_t ScriptArrayOperation(const void* tag, int32_t operation, void* container, void* item, int32_t index)
{
    // The tag is the element's DataType, as MapScriptType passed it to SetArrayFunction. With no
    // context the container is left alone and 0 is returned.
    ScriptContext* context = CallingContext();
    if (!context)
        return 0;
    int32_t result = DynamicArrayOp(context, static_cast<const DataType*>(tag), operation,
                                    static_cast<ScriptArray*>(container), item, index);
    // The sign is kept while widening: a result of -1 becomes 0xFFFFFFFFFFFFFFFF, not
    // 0x00000000FFFFFFFF.
    return uint64_t(int64_t(result));
}

// The tag is the DataType given to SetScriptClassDetails, so that type must live as long as
// objects of the class can be created. Without a context the memory is left as it was.
void ConstructScriptObject(const void* tag, void* memory)
{
    const DataType* type = static_cast<const DataType*>(tag);
    ScriptContext* context = CallingContext();
    if (context)
        context->ConstructInPlace(Name::FromCStr(type->name.CStr()), memory);
}

// A negative destructorEntry means there is no script destructor to run, so no context is looked
// up.
void DestroyScriptObject(const void* tag, Core::Object* object)
{
    const DataType* type = static_cast<const DataType*>(tag);
    if (!object || type->destructorEntry < 0)
        return;
    ScriptContext* context = CallingContext();
    if (context)
        context->DestroyObject(Name::FromCStr(type->name.CStr()), object);
}

// Counts the class bases above a type: with C deriving from B and B from a root class, C gives 2
// and the root 0. The limit of 1024 ends the walk even if the base links form a loop.
int32_t ClassDepth(const DataType* type)
{
    int32_t depth = 0;
    for (const DataType* base = type->base.type; base && base->kind == Kind_Class && depth < 1024;
         base = base->base.type)
        depth++;
    return depth;
}

// A native constructor or destructor marks a class as the engine's own, so having either one rules
// it out.
bool IsPureScriptObjectClass(const DataType* type)
{
    return type->kind == Kind_Class && !type->nativeConstructor && !type->nativeDestructor &&
           type->name != String::StringFromCStr("object") && type->IsA(Name::FromCStr("Core::Object"));
}

// The first "group" word followed by a token with text wins. The loop stops one short of the end
// because it reads the token after the word.
String ClassGroup(const DataType* type)
{
    const Array<Token>& attributes = type->attributes;
    for (int32_t i = 0; i + 1 < attributes.Count(); i++)
        if (TokenIs(attributes[i], "group") && attributes[i + 1].textLength > 0)
            return String::StringFromCStr(attributes[i + 1].text);
    return String();
}

} // namespace

// Finds or builds the reflection type for a script type, recursing for array elements and struct
// members. Successes are remembered, so a type first built in one class's scope is reused for
// later classes. Null means the type cannot be reflected; failures are not remembered and are
// tried again at the next use.
TypeInfo* MapScriptType(TypeScope* scope, const DataType* type)
{
    if (!type)
        return nullptr;
    if (TypeInfo* mapped = FindMapped(type))
        return mapped;
    if (const DataType* enumType = type->EnumOf()) {
        if (TypeInfo* existing = FindType(scope, enumType->name))
            return Remember(type, existing);
        TypeInfo* reflected = AddType(scope, kEnum, enumType->name, type->size, type->alignment, 0);
        // For an enum's members, the offset field holds the enumerator's value.
        for (const TypeMember& item : enumType->members)
            AddEnumValue(reflected, item.name, item.offset);
        return Remember(type, reflected);
    }
    String text = type->ToString();
    switch (type->kind) {
    case Kind_RawPointer:
    case Kind_StrongPointer:
    case Kind_WeakPointer: {
        int32_t pointerFlag = type->kind == Kind_RawPointer ? 0 : type->kind == Kind_StrongPointer ? 1 : 2;
        // The pointed-to class may not have a ClassInfo yet, for example when a class points to
        // one bound later. The placeholder stands in until the last pass of BindScriptClassInfos
        // retargets strong and weak pointers; raw pointers keep it.
        TypeInfo* placeholder = AddType(scope, kStruct, text, type->size, type->alignment, 0);
        TypeInfo* reflected = AddType(scope, kPointer, text, type->size, type->alignment, pointerFlag);
        SetTarget(reflected, placeholder);
        return Remember(type, reflected);
    }
    case Kind_FunctionPointer:
        return Remember(type, AddType(scope, kFunction, text, type->size, type->alignment, 0));
    case Kind_Delegate:
        return Remember(type, AddType(scope, kDelegate, text, type->size, type->alignment, 0));
    case Kind_Struct: {
        if (TypeInfo* existing = FindType(scope, type->name))
            return Remember(type, existing);
        // Collected from the derived struct up and bound in reverse, so base members come first: C
        // deriving from B deriving from A gives C, B, A here and is bound as A, B, C.
        Array<const DataType*> chain;
        for (const DataType* level = type; level && level->kind == Kind_Struct && chain.Count() < 1024;
             level = level->base.type)
            chain.Add(level);
        StructInfo* structure = NewStruct(type->name, type->size, type->alignment, scope);
        for (int32_t i = chain.Count() - 1; i >= 0; i--)
            if (!BindScriptMembers(structure, scope, chain[i])) {
                // One member that cannot be mapped discards the whole struct, and whatever uses it
                // fails in turn.
                DeleteStruct(structure);
                return nullptr;
            }
        return Remember(type, AddStructType(scope, structure, type->name));
    }
    case Kind_StaticArray:
    case Kind_DynamicArray: {
        TypeInfo* element = MapScriptType(scope, type->element.type);
        if (!element)
            return nullptr;
        bool dynamic = type->kind == Kind_DynamicArray;
        TypeInfo* reflected = AddType(scope, dynamic ? kArray : kFixedArray, text, type->size, type->alignment, 0);
        SetTarget(reflected, element);
        SetTargetName(reflected, GetTypeName(element));
        // A dynamic array needs the script program for its element operations, so it carries a
        // callback with the element type as tag. Fixed arrays get none.
        if (dynamic)
            SetArrayFunction(reflected, &ScriptArrayOperation, type->element.type);
        return Remember(type, reflected);
    }
    default:
        break;
    }
    const char* basic = BasicTypeName(type->kind);
    TypeInfo* reflected = basic ? FindGlobalType(basic) : nullptr;
    return reflected ? Remember(type, reflected) : nullptr;
}

// Adds properties for the type's own member list; bases are the caller's concern. A member that
// cannot be mapped is logged and the rest are still bound, so one run reports them all. On false,
// MapScriptType drops the struct, while BindScriptClassInfos keeps the class with the members that
// did bind.
bool BindScriptMembers(StructInfo* target, TypeScope* lookup, const DataType* type)
{
    bool bound = true;
    for (const TypeMember& member : type->members) {
        if (member.type.IsVirtualProperty())
            continue;
        TypeInfo* reflected = MapScriptType(lookup, member.type.type);
        if (!reflected) {
            Log::Printf("cannot bind %s to native RTTI", member.type.ToString().CStr());
            bound = false;
            continue;
        }
        // Flags from storage modifiers and attribute words are combined: a transient, editable
        // member with an accepted target_name ends up with 4 | 1 | 0x8000 = 0x8005.
        int32_t flags = 0;
        if (member.compilerData0 & kMemberTransient)
            flags |= 4;
        if (member.compilerData0 & kMemberEditable)
            flags |= 1;
        String description;
        // Kept apart from the text so that an empty description is still passed on, while a member
        // without one passes null.
        bool described = false;
        const Array<Token>& attributes = member.attributes;
        for (int32_t i = 0; i < attributes.Count(); i++) {
            const Token& token = attributes[i];
            if (token.kind != kTokenIdentifier)
                continue;
            if (TokenIs(token, "desc") || TokenIs(token, "description") || TokenIs(token, "tooltip")) {
                // The equals sign is optional: desc = "Speed" and desc "Speed" both give Speed. If
                // no string follows, the word is ignored; a later description replaces an earlier
                // one.
                int32_t next = i + 1;
                if (next < attributes.Count() && strcmp(attributes[next].text, "=") == 0)
                    next++;
                if (next < attributes.Count() && IsStringToken(attributes[next])) {
                    description = String::StringFromCStr(attributes[next].text);
                    described = true;
                    i = next;
                }
                continue;
            }
            for (const SpecialAttribute& special : kSpecialAttributes) {
                if (!TokenIs(token, special.word))
                    continue;
                // A mismatch costs the member this flag but not its property, which is still added
                // below.
                if (Accepts(special.accepts, member.type))
                    flags |= special.flag;
                else
                    Log::Printf("failed to set special native flags for %s::%s (type mismatch)", type->name.CStr(),
                                member.name.CStr());
            }
        }
        // Width goes in the low 16 bits and offset above them: 3 bits at offset 5 give 0x50003.
        // Zero means the member is not a bit field.
        int32_t bits = member.bitWidth ? int32_t(member.bitWidth) | (int32_t(member.bitOffset) << 16) : 0;
        AddProperty(target, reflected, member.name, int32_t(member.offset), flags, described ? &description : nullptr,
                    bits);
    }
    return bound;
}

// Works in three steps that must keep their order: collect and sort the script classes, register a
// ClassInfo for each that can be added, then point the mapped pointer types at the registered
// classes.
void BindScriptClassInfos(EngineRoot& root)
{
    if (!root.module)
        return;
    ScriptModule& module = *root.module;
    WriteScriptDumps(module);
    const Array<DataType*>* types = module.GetTypes();
    if (!types)
        return;

    struct Candidate {
        const DataType* type;
        int32_t depth;
    };
    Array<Candidate> candidates;
    for (const DataType* type : *types)
        if (IsPureScriptObjectClass(type))
            candidates.Add({ type, ClassDepth(type) });
    // Bases before the classes that derive from them.
    std::stable_sort(candidates.Data(), candidates.Data() + candidates.Count(),
                     [](const Candidate& a, const Candidate& b) {
                         // Depth comes first because NewClass receives the base by name. Equal
                         // depths fall back to the type index, which keeps the order predictable.
                         if (a.depth != b.depth)
                             return a.depth < b.depth;
                         return a.type->typeIndex < b.type->typeIndex;
                     });

    for (const Candidate& candidate : candidates) {
        const DataType* type = candidate.type;
        const DataType* base = type->base.type;
        String baseName = base && base->kind == Kind_Class ? base->name : String();
        if (FindClass(type->name)) {
            Log::PrintLevel(Log::LevelWarning, "warning: class already exists: `%s' => skipping script class",
                            type->name.CStr());
            // The existing class stays out of root.scriptClasses, so DeleteScriptClassInfos will
            // not delete it. Pointers to this name resolve to that existing class.
            continue;
        }
        uint32_t classFlags = 0;
        if (type->declarationFlags & kDeclPlaceable)
            classFlags |= 1;
        if (type->declarationFlags & kDeclState)
            classFlags |= 2;
        // Alignment is raised to at least 8: a script alignment of 4 becomes 8, while 16 stays 16.
        ClassInfo* classInfo = NewClass(type->name, baseName, type->size, std::max(type->alignment, 8), classFlags);
        Name className = Name::FromCStr(type->name.CStr());
        if (uint64_t* vtable = module.GetClassVTable(className)) {
            SetClassScriptTable(classInfo, reinterpret_cast<void**>(vtable));
            module.SetClassNativeInfo(className, classInfo);
        }
        SetScriptClassDetails(classInfo, type->heapClassNumber, type->sourceLine, type->sourceColumn,
                              type->sourceFile, ClassGroup(type), kScriptInstanceFlag, &ConstructScriptObject, &DestroyScriptObject, type);
        BindScriptMembers(AsStruct(classInfo), AsScope(AsStruct(classInfo)), type);
        if (!AddClass(classInfo)) {
            DeleteUnregisteredClass(classInfo);
            continue;
        }
        root.scriptClasses.Add(classInfo);
    }

    // Runs after the registration loop so that pointers to the class itself or to classes sorted
    // later can be found. If the class is missing, the error is logged and the placeholder stays
    // as target.
    for (const ScriptTypeMapping& mapping : s_typeMap) {
        int32_t kind = mapping.script->kind;
        if (kind != Kind_StrongPointer && kind != Kind_WeakPointer)
            continue;
        const String& target = mapping.script->element.type->name;
        if (ClassInfo* classInfo = FindClass(target)) {
            SetTarget(mapping.reflected, ClassType(classInfo));
            SetTargetName(mapping.reflected, target);
        } else {
            Log::PrintLevel(Log::LevelError, "error: pointer class not found: `%s'", target.CStr());
        }
    }
}

// Checks every script class instead of stopping at the first failure, and returns how many failed;
// 0 means all passed.
int32_t ValidateScriptClasses(EngineRoot& root)
{
    int32_t failed = 0;
    for (ClassInfo* classInfo : root.scriptClasses)
        if (!CheckDuplicateProperties(classInfo))
            failed++;
    return failed;
}

void DeleteScriptClassInfos(EngineRoot& root)
{
    // Derived classes go before their bases.
    for (int32_t i = root.scriptClasses.Count() - 1; i >= 0; i--)
        DeleteClass(root.scriptClasses[i]);
    root.scriptClasses.Clear();
    // The mappings describe the binding just removed, so they go with it; the next binding must
    // build its own.
    s_typeMap.Clear();
}
