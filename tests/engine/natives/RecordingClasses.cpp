/*
 * Turns virtual calls on engine objects into lines of text. The overrides format their arguments,
 * and Record puts the receiver's name and the event in front and appends the line to the list
 * behind Calls. The constructor empties that list and registers the classes, and the destructor
 * unregisters them. The list and the class records are static, so instances must not overlap in
 * time.
 */
#include "tests/engine/natives/RecordingClasses.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/classes/EngineClasses.h"
#include "engine/map/NativeClassRegistration.h"

#include <cstdio>

using namespace Engine;

namespace {

// The characters are copied into the std::string before the temporary from ToString goes away.
std::string Label(const Core::Object* object) { return object ? object->name.ToString().CStr() : "null"; }

// %g keeps six significant digits and drops trailing zeros, so 2.5f gives "2.5" and 1.0f gives
// "1". The longest result is far shorter than the buffer.
std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

std::string Vector(const Geom::Vec3& v) { return Number(v.x) + ", " + Number(v.y) + ", " + Number(v.z); }

// An object named "ball" that bounces on the normal (0, 0, 1) adds "ball.Bounce(0, 0, 1)".
void Record(const Core::Object* receiver, const char* event, const std::string& arguments)
{
    RecordingClasses::Calls().push_back(Label(receiver) + "." + event + "(" + arguments + ")");
}

// Each recording class declares its own s_classInfo, because Register passes that variable's
// address as a template argument and reads the class record back from it.
class RecordingActor : public Actor {
public:
    static constexpr const char* kClassName = RecordingClasses::kActor;
    static inline ClassInfo* s_classInfo = nullptr;

    void TextMessage(Actor* sender, const String& message, float duration) override
    {
        Record(this, "TextMessage", Label(sender) + ", " + message.CStr() + ", " + Number(duration));
    }
    void MigrateFrom(Core::Object* other) override { Record(this, "MigrateFrom", Label(other)); }
    void ZoneChange(ZoneInfo* oldZone, ZoneInfo* newZone) override
    {
        Record(this, "ZoneChange", Label(oldZone) + ", " + Label(newZone));
    }
    void RenderPost(Render2D* canvas) override { Record(this, "RenderPost", Label(canvas)); }
};

class RecordingBody : public PhysActor {
public:
    static constexpr const char* kClassName = RecordingClasses::kBody;
    static inline ClassInfo* s_classInfo = nullptr;

    void BumpInto(const BumpInfo& info) override
    {
        Record(this, "BumpInto", Label(info.who.Get()) + ", " + std::to_string(info.particleIndex));
    }
    void Bounce(const Geom::Vec3& normal) override { Record(this, "Bounce", Vector(normal)); }
    void ToggleWater(bool entered) override { Record(this, "ToggleWater", entered ? "true" : "false"); }
    void HearNoise(Actor* source, float loudness) override
    {
        Record(this, "HearNoise", Label(source) + ", " + Number(loudness));
    }
};

class RecordingAgent : public NavAgent {
public:
    static constexpr const char* kClassName = RecordingClasses::kAgent;
    static inline ClassInfo* s_classInfo = nullptr;

    void GoalReached() override { Record(this, "GoalReached", ""); }
};

// Knows two commands: ConsoleCommand accepts those and refuses the rest.
class RecordingGame : public Game {
public:
    static constexpr const char* kClassName = RecordingClasses::kGame;
    static inline ClassInfo* s_classInfo = nullptr;

    void OpenMenu() override { Record(this, "OpenMenu", ""); }
    bool ConsoleCommand(const String& command) override
    {
        // Recorded before the lookup, so refused commands are listed too: "god" returns true and
        // "fly" returns false, yet both leave a line.
        Record(this, "ConsoleCommand", command.CStr());
        for (const String& known : Commands())
            if (known == command)
                return true;
        return false;
    }
    Array<String> GetConsoleCommands() override
    {
        Record(this, "GetConsoleCommands", "");
        return Commands();
    }

private:
    static Array<String> Commands()
    {
        Array<String> commands;
        commands.Add(String::StringFromCStr("god"));
        commands.Add(String::StringFromCStr("noclip"));
        return commands;
    }
};

// Registers C under its engine base and gives it the base's script table,
// as the engine links its own classes after a compile.
template<class C, class Base>
void Register(bool registering)
{
    // Runs in both directions, with the flag telling which; the method table is set only when
    // registering, and only if both class records exist.
    RegisterNativeClass<C, &C::s_classInfo>(registering, Base::kClassName, 0, nullptr);
    ClassInfo* base = ClassRegistry::FindClass(Name::FromCStr(Base::kClassName));
    if (registering && C::s_classInfo && base)
        C::s_classInfo->SetMethodTable(base->methodTable);
}

// None of the four derives from another, so their order is free and the same one serves for
// unregistering.
void RegisterAll(bool registering)
{
    Register<RecordingActor, Actor>(registering);
    Register<RecordingBody, PhysActor>(registering);
    Register<RecordingAgent, NavAgent>(registering);
    Register<RecordingGame, Game>(registering);
}

} // namespace

RecordingClasses::RecordingClasses()
{
    // The list outlives each instance, so lines from an earlier test are dropped here.
    Calls().clear();
    RegisterAll(true);
}

RecordingClasses::~RecordingClasses() { RegisterAll(false); }

std::vector<std::string>& RecordingClasses::Calls()
{
    // Built on first use and handed out by reference, so Record and the tests work on the same
    // list.
    static std::vector<std::string> calls;
    return calls;
}
