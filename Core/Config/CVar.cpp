/*
 * Links each settings variable into one doubly linked registry as it is constructed, and later
 * gives the listed variables their names, default values and a lookup by name. Text comes in
 * through Parse, which takes an optional sign and one value token, stores the result and then
 * notifies; it goes out through Write or WriteValue to a stream. Constructors only store pointers
 * and plain values, so a variable has no name and cannot be found until the manager has run Init
 * on it. Variables registered at run time sit in the same registry, but the manager also owns and
 * deletes them.
 */
#include "Core/Config/CVar.h"

#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Lex/TokenStream.h"

#include <cstdio>

// Must stay constant-initialised: an initialiser that ran during start-up could wipe the links of
// variables constructed before it.
constinit CVarRegistry g_cvarRegistry = {nullptr, nullptr, 0, nullptr};

// A short write counts as a failure, even when the stream itself reports success.
static bool WriteBytes(Stream* stream, const char* bytes, int32_t length)
{
    int32_t written = 0;
    return stream->Write(bytes, length, written) && written == length;
}

static bool WriteFormatted(Stream* stream, const char* format, double value)
{
    char text[64];
    int length = std::snprintf(text, sizeof(text), format, value);
    return length > 0 && WriteBytes(stream, text, length);
}

static bool WriteInt(Stream* stream, int32_t value)
{
    // The longest value, "-2147483648", takes 11 characters and the terminator.
    char text[16];
    int length = std::snprintf(text, sizeof(text), "%d", value);
    return WriteBytes(stream, text, length);
}

// Takes the whole String: a value may hold code point 0 (Lintrel's open-file
// list ends each path with one), which a C string would cut off.
static bool WriteQuoted(Stream* stream, const String& text)
{
    String escaped = text.Escape();
    return WriteBytes(stream, "\"", 1) && WriteBytes(stream, escaped.CStr(), escaped.Length()) &&
           WriteBytes(stream, "\"", 1);
}

// The optional sign token of a number value: -1 for "-", 1 otherwise; the
// token holds the number token afterwards.
static int32_t GetSignedNumber(TokenStream& stream, Token& token)
{
    // For "-5" this returns -1 and leaves the token 5. Only one sign is taken, so "- -5" leaves
    // the second minus in the token, and the callers reject it by its kind.
    int32_t kind = stream.GetToken(token);
    if (kind == kTokenPlus || kind == kTokenMinus) {
        int32_t sign = kind == kTokenMinus ? -1 : 1;
        stream.GetToken(token);
        return sign;
    }
    return 1;
}

// Base -----------------------------------------------------------------------

CVar::CVar(const char* constructionName, int32_t flags)
    : prev(nullptr), next(nullptr), constructionName(constructionName), flags(flags), kind(0)
{
    CVarRegistry& registry = g_cvarRegistry;
    bool linked = prev || next || registry.head == this || registry.tail == this;
    if (linked)
        return;
    // Appending at the tail keeps the list in construction order, which is also the order in which
    // the manager initialises the variables.
    prev = registry.tail;
    if (registry.tail)
        registry.tail->next = this;
    else
        registry.head = this;
    registry.tail = this;
    registry.count++;
}

// Unlinks from the registry only. The manager's array and name map are not updated, so a variable
// they still refer to must not be destroyed before they are cleared.
CVar::~CVar()
{
    CVarRegistry& registry = g_cvarRegistry;
    registry.count--;
    if (prev)
        prev->next = next;
    else if (registry.head == this)
        registry.head = next;
    if (next)
        next->prev = prev;
    else if (registry.tail == this)
        registry.tail = prev;
    prev = nullptr;
    next = nullptr;
    name.Release();
    onChange.Reset();
}

// The base class has no value to read, so a plain CVar refuses every text without consuming a
// token.
bool CVar::Parse(TokenStream&)
{
    return false;
}

bool CVar::WriteNameAssign(Stream* stream)
{
    return WriteBytes(stream, name.CStr(), name.Length()) && WriteBytes(stream, " = ", 3);
}

bool CVar::Write(Stream* stream)
{
    return WriteNameAssign(stream);
}

bool CVar::WriteValue(Stream*, bool)
{
    return false;
}

void CVar::Init()
{
    name.AssignCStr(constructionName);
}

void CVar::Shutdown()
{
    name.Release();
}

// The result of Parse is dropped: text that does not fit the variable's kind leaves the value as
// it was and sends no notification. Whatever follows the first value is not read, so "12 34" sets
// an integer variable to 12.
void CVar::SetFromText(CVar* variable, const char* text)
{
    if (!variable)
        return;
    MemoryStream input(text);
    TokenStream tokens(6);
    tokens.SetSource(&input, String());
    variable->Parse(tokens);
}

// For a string variable the text includes the quotes and escapes that WriteValue adds, so it is
// not the raw value. The size is passed explicitly, so no terminator is needed.
String CVar::GetValueText(bool useDefault)
{
    MemoryStream output;
    if (!WriteValue(&output, useDefault))
        return String();
    return String::StringFromChars(reinterpret_cast<const char*>(output.GetData()), output.DataSize());
}

// Integer ----------------------------------------------------------------------

IntCVar::IntCVar(const char* name, int32_t flags, int32_t defaultValue) : CVar(name, flags), value(0), defaultValue(defaultValue)
{
    kind = CVAR_INT;
}

void IntCVar::Reset()
{
    // Assigned before the notification, so that the delegate already sees the new value.
    value = defaultValue;
    NotifyChange();
}

bool IntCVar::Parse(TokenStream& stream)
{
    Token token;
    int32_t sign = GetSignedNumber(stream, token);
    if (token.kind != kTokenInteger)
        return false;
    // The low 32 bits, negated with wrap-around: "-2147483648" is INT32_MIN.
    uint32_t bits = uint32_t(token.value);
    // Unsigned subtraction wraps by definition: 5 becomes 4294967291, which converts to -5, while
    // 2147483648 maps to itself and converts to INT32_MIN.
    if (sign < 0)
        bits = 0u - bits;
    value = int32_t(bits);
    NotifyChange();
    return true;
}

bool IntCVar::Write(Stream* stream)
{
    return WriteNameAssign(stream) && WriteInt(stream, value);
}

bool IntCVar::WriteValue(Stream* stream, bool useDefault)
{
    return WriteInt(stream, useDefault ? defaultValue : value);
}

void IntCVar::Init()
{
    CVar::Init();
    value = defaultValue;
}

// Clearing the value sends no notification. A later Init restores the default but not the
// delegate, so listeners have to bind again.
void IntCVar::Shutdown()
{
    value = 0;
    onChange.Reset();
    CVar::Shutdown();
}

// Float and double ---------------------------------------------------------------

// Reads an optionally signed integer or float token into result.
static bool ParseReal(TokenStream& stream, double& result)
{
    Token token;
    int32_t sign = GetSignedNumber(stream, token);
    // Integer tokens are accepted too, so a real variable can be set with "-2": the token 2
    // becomes 2.0 and the sign makes it -2.0. On any other token the result is left untouched.
    if (token.kind == kTokenInteger)
        result = double(token.value);
    else if (token.kind == kTokenFloat)
        result = token.FloatValue();
    else
        return false;
    result *= sign;
    return true;
}

FloatCVar::FloatCVar(const char* name, int32_t flags, float defaultValue) : CVar(name, flags), value(0), defaultValue(defaultValue)
{
    kind = CVAR_FLOAT;
}

void FloatCVar::Reset()
{
    value = defaultValue;
    NotifyChange();
}

bool FloatCVar::Parse(TokenStream& stream)
{
    double result = 0;
    if (!ParseReal(stream, result))
        return false;
    value = float(result);
    NotifyChange();
    return true;
}

bool FloatCVar::Write(Stream* stream)
{
    return WriteNameAssign(stream) && WriteFormatted(stream, "%g", value);
}

bool FloatCVar::WriteValue(Stream* stream, bool useDefault)
{
    return WriteFormatted(stream, "%g", useDefault ? defaultValue : value);
}

void FloatCVar::Init()
{
    CVar::Init();
    value = defaultValue;
}

void FloatCVar::Shutdown()
{
    value = 0;
    onChange.Reset();
    CVar::Shutdown();
}

DoubleCVar::DoubleCVar(const char* name, int32_t flags, double defaultValue) : CVar(name, flags), value(0), defaultValue(defaultValue)
{
    kind = CVAR_DOUBLE;
}

// The base constructor gets a null name because the member that holds the copy does not exist yet
// at that point. The variable is already linked by then, so Init must wait until this constructor
// has set the name pointer.
DoubleCVar::DoubleCVar(const String& name, int32_t flags, double defaultValue) : DoubleCVar(nullptr, flags, defaultValue)
{
    ownedConstructionName = name;
    constructionName = ownedConstructionName.CStr();
}

void DoubleCVar::Reset()
{
    value = defaultValue;
    NotifyChange();
}

bool DoubleCVar::Parse(TokenStream& stream)
{
    double result = 0;
    if (!ParseReal(stream, result))
        return false;
    value = result;
    NotifyChange();
    return true;
}

bool DoubleCVar::Write(Stream* stream)
{
    // The l has no effect before g in printf, so this prints like "%g", with up to six significant
    // digits: 0.25 gives 0.25 and 1234567 gives 1.23457e+06.
    return WriteNameAssign(stream) && WriteFormatted(stream, "%lg", value);
}

bool DoubleCVar::WriteValue(Stream* stream, bool useDefault)
{
    return WriteFormatted(stream, "%lg", useDefault ? defaultValue : value);
}

void DoubleCVar::Init()
{
    CVar::Init();
    value = defaultValue;
}

void DoubleCVar::Shutdown()
{
    value = 0;
    onChange.Reset();
    CVar::Shutdown();
}

// String -------------------------------------------------------------------------

StringCVar::StringCVar(const char* name, int32_t flags, const char* defaultValue) : CVar(name, flags), defaultValue(defaultValue)
{
    kind = CVAR_STRING;
}

// The default is passed on as null and set in the body, since the String that owns its text is
// constructed only after the base class.
StringCVar::StringCVar(const String& name, int32_t flags, const char* defaultValue) : StringCVar(nullptr, flags, nullptr)
{
    ownedConstructionName = name;
    constructionName = ownedConstructionName.CStr();
    SetOwnedDefault(defaultValue);
}

StringCVar::~StringCVar()
{
    value.Release();
}

void StringCVar::SetOwnedDefault(const char* text)
{
    // Copied first: text may be the current owned default itself.
    String copy = String::StringFromCStr(text);
    ownedDefault = copy;
    // Taken again after each assignment, because the old pointer referred to the text that was
    // just replaced. The current value does not change until Reset or Init.
    defaultValue = ownedDefault.CStr();
}

void StringCVar::Reset()
{
    value.AssignCStr(defaultValue);
    NotifyChange();
}

bool StringCVar::Parse(TokenStream& stream)
{
    Token token;
    int32_t kind = stream.GetToken(token);
    // Both quoted forms and the kinds above the last operator go through WordToIdentifier, so the
    // single test of token.kind below decides for them and for plain identifiers alike.
    if (kind == kTokenString || kind == kTokenSingleString || kind > kTokenLastOperator)
        token.WordToIdentifier();
    if (token.kind != kTokenIdentifier)
        return false;
    // Built from the token's length rather than up to a terminator, so a code point 0 inside the
    // value is kept here as it is in WriteQuoted.
    value = String::StringFromChars(token.text, token.textLength);
    NotifyChange();
    return true;
}

bool StringCVar::Write(Stream* stream)
{
    return WriteNameAssign(stream) && WriteQuoted(stream, value);
}

bool StringCVar::WriteValue(Stream* stream, bool useDefault)
{
    return WriteQuoted(stream, useDefault ? String::StringFromCStr(defaultValue) : value);
}

void StringCVar::Init()
{
    CVar::Init();
    value.AssignCStr(defaultValue);
}

void StringCVar::Shutdown()
{
    value.Release();
    onChange.Reset();
    CVar::Shutdown();
}

// Manager ------------------------------------------------------------------------

void CVarManager::Init()
{
    // A second call does nothing, so values set since the first one are not put back to their
    // defaults.
    if (g_cvarRegistry.manager)
        return;
    CVarManager* manager = new CVarManager();
    manager->all.Reserve(g_cvarRegistry.count);
    for (CVar* variable = g_cvarRegistry.head; variable; variable = variable->next) {
        // Init has to come first because it sets the name used as the key below. When two
        // variables share a name, both are in the array but the name finds the later one.
        variable->Init();
        manager->all.Add(variable);
        manager->byName.ValueAt(manager->byName.FindOrAdd(variable->name)) = variable;
    }
    // Published last: until the loop is done, Get still returns null.
    g_cvarRegistry.manager = manager;
}

void CVarManager::Shutdown()
{
    CVarManager* manager = g_cvarRegistry.manager;
    // Cleared before the delete, so Get returns null while the variables are being shut down.
    g_cvarRegistry.manager = nullptr;
    delete manager;
}

CVarManager::~CVarManager()
{
    // The walk also reaches the owned variables, since their constructors linked them into the
    // same list.
    for (CVar* variable = g_cvarRegistry.head; variable; variable = variable->next)
        variable->Shutdown();
    byName.Clear();
    all.Clear();
    // Deleted after the map and array are cleared, so neither holds a dangling pointer. Each
    // destructor unlinks its variable, while the static ones stay listed for another Init.
    for (int32_t i = 0; i < owned.Count(); i++)
        delete owned[i];
    owned.Clear();
}

// Takes ownership, so the variable must come from new and be added once; a second add would delete
// it twice. Its constructor has already linked it, so the registry needs no change here.
void CVarManager::AddOwned(CVar* variable)
{
    if (!variable)
        return;
    variable->Init();
    all.Add(variable);
    byName.ValueAt(byName.FindOrAdd(variable->name)) = variable;
    owned.Add(variable);
}

CVar* CVarManager::Find(const String& name) const
{
    CVar* const* found = byName.FindValue(name);
    return found ? *found : nullptr;
}

// Walks the registry and not the manager's array, so a variable constructed after Init without
// AddOwned is listed too, still without a name.
Array<CVar*> CVarManager::ListVisible() const
{
    Array<CVar*> visible;
    for (CVar* variable = g_cvarRegistry.head; variable; variable = variable->next)
        if (!(variable->flags & CVAR_HIDDEN))
            visible.Add(variable);
    return visible;
}

// Looks the name up for a registration of the given kind: the existing
// variable of that kind, or null with *exists set when one of another kind
// holds the name.
static CVar* FindForRegistration(const CVarManager* manager, const String& name, int32_t kind, bool& otherKind)
{
    otherKind = false;
    CVar* existing = manager->Find(name);
    // The callers cast the result according to its kind, so a variable of another kind must not be
    // returned. Null without the flag means that the name is free and the caller may create it.
    if (existing && existing->GetKind() != kind) {
        Log::PrintLevel(Log::LevelWarning, "config var %s already registered as a different type", name.CStr());
        otherKind = true;
        return nullptr;
    }
    return existing;
}

CVar* CVarManager::RegisterDouble(const String& name, int32_t flags, double defaultValue)
{
    bool otherKind = false;
    CVar* existing = FindForRegistration(this, name, CVAR_DOUBLE, otherKind);
    if (otherKind)
        return nullptr;
    // The current value is kept: with value 5 and default 2, registering with 3 leaves 5 in place,
    // and only a Reset brings 3.
    if (existing) {
        *static_cast<double*>(existing->GetDefaultAddress()) = defaultValue;
        // Replaces the whole mask, so a bit such as CVAR_FROM_FILE is gone unless the caller
        // passes it again.
        existing->SetFlags(flags);
        return existing;
    }
    CVar* created = new DoubleCVar(name, flags, defaultValue);
    AddOwned(created);
    return created;
}

CVar* CVarManager::RegisterString(const String& name, int32_t flags, const char* defaultValue)
{
    bool otherKind = false;
    CVar* existing = FindForRegistration(this, name, CVAR_STRING, otherKind);
    if (otherKind)
        return nullptr;
    if (existing) {
        // The kind was compared in FindForRegistration, which makes this cast valid. The text is
        // copied, so the caller's buffer may be temporary.
        static_cast<StringCVar*>(existing)->SetOwnedDefault(defaultValue);
        existing->SetFlags(flags);
        return existing;
    }
    // The manager deletes this variable when it shuts down, so callers must not keep the returned
    // pointer beyond that.
    CVar* created = new StringCVar(name, flags, defaultValue);
    AddOwned(created);
    return created;
}
