// C++ subclasses of Engine::Actor, PhysActor, NavAgent and Game whose event
// operations (empty, or only there to be overridden, in the engine) write
// each call with its arguments to one shared list, so that a test can see a
// native reach the object's virtual with what the script passed.
//
// The classes enter the class registry as the engine's own classes do and
// take the script table of their engine base: a script creates one by name
// through Core::Package::CreateObject and holds it as that base class.
// Construct after the engine has started and its scripts are compiled;
// objects made meanwhile stay valid after the destructor unregisters the
// classes, since they answer to their base's class record.
#pragma once

#include <string>
#include <vector>

class RecordingClasses {
public:
    RecordingClasses();
    ~RecordingClasses();
    RecordingClasses(const RecordingClasses&) = delete;
    RecordingClasses& operator=(const RecordingClasses&) = delete;

    // Every recorded call in order, as "receiver.Event(arguments)": objects
    // by their name ("null" for none), floats with %g, bools as words.
    static std::vector<std::string>& Calls();

    // The registered class names.
    static constexpr const char* kActor = "Test::RecordingActor";
    static constexpr const char* kBody = "Test::RecordingBody";
    static constexpr const char* kAgent = "Test::RecordingAgent";
    static constexpr const char* kGame = "Test::RecordingGame";
};
