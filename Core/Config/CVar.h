// Configuration variables: named, typed settings with a default, flags and a
// change notification. Every variable is a static object defined next to the
// code that reads it (the shared table is CVarTable.cpp); its constructor
// links it into one process-wide list while static initialisers run. Core
// start-up creates the one CVarManager, which gives every listed variable its
// default as current value and indexes it by name; configuration files
// (ConfigFile.cpp) set values by name and write them back.
//
// Current values are zero or empty until CVarManager::Init runs. Parse and
// Reset invoke the change delegate; code that assigns a value directly must
// invoke it itself. Everything but reading a current value runs on the main
// thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"

#include <cstdint>

class Stream;
class TokenStream;

enum CVarKind : int32_t {
    CVAR_INT = 1,
    CVAR_FLOAT = 2,
    CVAR_DOUBLE = 3,
    CVAR_STRING = 4,
};

// Flags only serve as masks; other bits are free for callers.
enum CVarFlags : int32_t {
    CVAR_USER = 1,        // written to the user configuration (saved with mask 1)
    CVAR_USER_GLOBAL = 2, // written to Lintrel's global user configuration (mask 2)
    CVAR_HIDDEN = 4,      // left out of CVarManager::ListVisible
    CVAR_FROM_FILE = 8,   // created by a configuration file for an unknown name
};

class CVar {
public:
    using ChangeDelegate = Delegate<void()>;

    // name is not owned: a literal, or text that outlives the variable.
    CVar(const char* name, int32_t flags);
    CVar(const CVar&) = delete;
    CVar& operator=(const CVar&) = delete;
    virtual ~CVar();

    // Current value := default, then the change delegate.
    virtual void Reset() {}
    // Reads the value from the stream; on failure the value stays and the
    // consumed tokens stay consumed.
    virtual bool Parse(TokenStream& stream);
    // "name = value", without a line end.
    virtual bool Write(Stream* stream);
    // Only the value, of the current value or of the default.
    virtual bool WriteValue(Stream* stream, bool useDefault);
    // The default value field (for strings the text pointer).
    virtual void* GetDefaultAddress() { return nullptr; }
    // Sets the name; kinds also set current := default (no notification).
    virtual void Init();
    // Clears the name; kinds also clear the value and unbind the delegate.
    virtual void Shutdown();

    bool WriteNameAssign(Stream* stream);
    void SetFlags(int32_t newFlags) { flags = newFlags; }
    int32_t GetFlags() const { return flags; }
    int32_t GetKind() const { return kind; }
    const String& GetName() const { return name; }
    const char* GetConstructionName() const { return constructionName; }
    CVar* GetNext() const { return next; }

    // Parses text (token stream mode 6) into the variable; a null variable
    // is ignored.
    static void SetFromText(CVar* variable, const char* text);
    // The text WriteValue gives; empty when writing failed.
    String GetValueText(bool useDefault);

    ChangeDelegate onChange;

protected:
    void NotifyChange() { onChange.Invoke(); }

    CVar* prev;
    CVar* next;
    const char* constructionName;
    String name;
    int32_t flags;
    int32_t kind;
    // The construction name of variables created at run time.
    String ownedConstructionName;

    friend class CVarManager;
    friend struct CVarRegistry;
};

class IntCVar final : public CVar {
public:
    IntCVar(const char* name, int32_t flags, int32_t defaultValue);
    void Reset() override;
    bool Parse(TokenStream& stream) override;
    bool Write(Stream* stream) override;
    bool WriteValue(Stream* stream, bool useDefault) override;
    void* GetDefaultAddress() override { return &defaultValue; }
    void Init() override;
    void Shutdown() override;

    int32_t value;
    int32_t defaultValue;
};

class FloatCVar final : public CVar {
public:
    FloatCVar(const char* name, int32_t flags, float defaultValue);
    void Reset() override;
    bool Parse(TokenStream& stream) override;
    bool Write(Stream* stream) override;
    bool WriteValue(Stream* stream, bool useDefault) override;
    void* GetDefaultAddress() override { return &defaultValue; }
    void Init() override;
    void Shutdown() override;

    float value;
    float defaultValue;
};

class DoubleCVar final : public CVar {
public:
    DoubleCVar(const char* name, int32_t flags, double defaultValue);
    // A variable created at run time keeps its own copy of the name.
    DoubleCVar(const String& name, int32_t flags, double defaultValue);
    void Reset() override;
    bool Parse(TokenStream& stream) override;
    bool Write(Stream* stream) override;
    bool WriteValue(Stream* stream, bool useDefault) override;
    void* GetDefaultAddress() override { return &defaultValue; }
    void Init() override;
    void Shutdown() override;

    double value;
    double defaultValue;
};

class StringCVar final : public CVar {
public:
    // The default text is not owned (null reads as empty).
    StringCVar(const char* name, int32_t flags, const char* defaultValue);
    // A variable created at run time keeps its own copy of the name.
    StringCVar(const String& name, int32_t flags, const char* defaultValue);
    ~StringCVar() override;
    void Reset() override;
    bool Parse(TokenStream& stream) override;
    bool Write(Stream* stream) override;
    bool WriteValue(Stream* stream, bool useDefault) override;
    void* GetDefaultAddress() override { return &defaultValue; }
    void Init() override;
    void Shutdown() override;
    // Replaces the default with a copy of text that the variable owns, so
    // a caller's temporary text may go away.
    void SetOwnedDefault(const char* text);

    String value;
    const char* defaultValue;

private:
    String ownedDefault;
};

// The process-wide list of constructed variables. Zero-initialised storage,
// so it exists before the first static variable is constructed.
struct CVarRegistry {
    CVar* head;
    CVar* tail;
    int32_t count;
    class CVarManager* manager; // null outside Core's lifetime
};
extern constinit CVarRegistry g_cvarRegistry;

class CVarManager {
public:
    virtual ~CVarManager();

    // Creates the manager: Init on every listed variable, head to tail.
    static void Init();
    // Destroys the manager, if any.
    static void Shutdown();
    static CVarManager* Get() { return g_cvarRegistry.manager; }

    // Init, append, map by name (replacing an earlier mapping) and own.
    void AddOwned(CVar* variable);
    // Exact, case-sensitive; null when absent.
    CVar* Find(const String& name) const;
    // Every listed variable without CVAR_HIDDEN, in list order.
    Array<CVar*> ListVisible() const;
    const Array<CVar*>& GetAll() const { return all; }

    // Run-time registration: an existing variable of the same kind gets the
    // new default and flags; one of another kind is left alone with a
    // warning; otherwise a new owned variable is created.
    CVar* RegisterDouble(const String& name, int32_t flags, double defaultValue);
    CVar* RegisterString(const String& name, int32_t flags, const char* defaultValue);

    // Configuration files (ConfigFile.cpp).
    bool LoadConfig(const String& fileName);
    bool LoadConfigFile(const String& fileName, bool create, int32_t createFlags);
    bool ParseConfig(TokenStream& stream, bool create, int32_t createFlags);
    bool SaveConfig(const String& fileName, int32_t mask);

private:
    CVarManager() = default;

    Array<CVar*> all;
    HashMap<String, CVar*> byName;
    Array<CVar*> owned;
};
