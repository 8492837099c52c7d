// The physics step against a numpy model of it (phys_model.py beside this
// file) over 500 steps on a floor plane: a fall and landing, walking with
// input and then friction alone, a ghost, a bouncing ball and sinking and
// swimming in water. Position and velocity agree within 1e-4 at every step.
#include "tests/Support/PythonOracle.h"
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <fstream>
#include <sstream>

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorModelTest = PhysTest::Fixture;

// Not written to the model's input, so the model must hold the same step length; kSteps goes out
// in each scenario's header.
constexpr float kDt = 1.0f / 55.0f;
constexpr int kSteps = 500;

struct Param {
    const char* key;
    float value;
};

struct Scenario {
    const char* name;
    const char* kind;  // walk, ghost, bounce, swim
    std::vector<Param> params;
};

// The first entry with the key wins, and a missing key gives the fallback. Fallbacks are not sent
// to the model: for "fall" it receives only oz = 3, while the engine also uses radius 0.5 and
// height 1, so a default changed in RunScenario has to change in the model as well.
float Get(const Scenario& s, const char* key, float fallback)
{
    for (const Param& p : s.params)
        if (std::string(p.key) == key)
            return p.value;
    return fallback;
}

std::string ModelScript()
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/../engine/actors/phys_model.py");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the scenario in the engine and writes its block of the model's input.
void RunScenario(const Scenario& s, TaskQueue& queue, std::ostringstream& out)
{
    World world;
    world.AddFloor();
    world.Build();
    std::string kind = s.kind;
    // The level lies far above the start heights of 2.5 and 4, which keeps the swimmers under
    // water for the whole run.
    if (kind == "swim")
        world.SetWater(1e9f);
    ObjectPtr<Recorder> a = CreateEngineObject<Recorder>();
    Vec3 origin = { Get(s, "ox", 0), Get(s, "oy", 0), Get(s, "oz", 0) };
    // All three positions start equal, so the first step sees no movement left over from
    // placement.
    a->origin = a->movement->origin = a->movement->prevOrigin = origin;
    a->velocity = { Get(s, "vx", 0), Get(s, "vy", 0), Get(s, "vz", 0) };
    a->collision->radius = Get(s, "radius", 0.5f);
    a->collision->height = Get(s, "height", 1.0f);
    a->movement->restitution = Get(s, "restitution", 0);
    a->movement->canSwim = Get(s, "canSwim", 0) != 0;
    a->movement->type = kind == "walk"     ? PhysActor::MT_WALKING
                        : kind == "ghost"  ? PhysActor::MT_GHOST
                        : kind == "bounce" ? PhysActor::MT_BOUNCING
                                           : PhysActor::MT_SWIMMING;
    world.BuildActorTree({ a.Get() });
    out << "scenario " << s.name << " " << s.kind << " " << kSteps << "\n";
    for (const Param& p : s.params)
        out << "param " << p.key << " " << p.value << "\n";
    // Without the parameter this is a billion, past kSteps, so input lasts the whole run; with
    // 250, steps 0 to 249 have input and 250 to 499 have none.
    int inputSteps = int(Get(s, "inputSteps", 1e9f));
    char line[256];
    for (int i = 0; i < kSteps; i++) {
        bool input = i < inputSteps;
        a->controller->forward = input ? Get(s, "forward", 0) : 0;
        a->controller->left = input ? Get(s, "left", 0) : 0;
        a->SendTickPhysicsAsync(kDt);
        // Work the step posted for the main thread runs before the state is read, so each line
        // includes its effects.
        queue.Drain();
        const Vec3& p = a->movement->origin;
        const Vec3& v = a->velocity;
        // Nine significant digits are enough to bring a float back exactly, so printing adds
        // nothing to the measured error.
        std::snprintf(line, sizeof line, "state %.9g %.9g %.9g %.9g %.9g %.9g\n", p.x, p.y, p.z, v.x, v.y, v.z);
        out << line;
    }
    // A change of move type would put a different solver against the model, so the type must still
    // be the starting one at the end.
    EXPECT_EQ(a->movement->type, kind == "walk"     ? PhysActor::MT_WALKING
                                 : kind == "ghost"  ? PhysActor::MT_GHOST
                                 : kind == "bounce" ? PhysActor::MT_BOUNCING
                                                    : PhysActor::MT_SWIMMING)
        << s.name;
}

} // namespace

TEST_F(PhysActorModelTest, StepsAgreeWithTheModelOver500Steps)
{
    const std::vector<Scenario> scenarios = {
        { "fall", "walk", { { "oz", 3 } } },
        // Ends near the origin, where single precision stops the slide late.
        { "walk", "walk",
          { { "ox", -35.2f }, { "oy", -17.6f }, { "oz", 1.01f }, { "forward", 1 }, { "left", 0.5f },
            { "inputSteps", 250 } } },
        { "run-off-jump", "walk", { { "oz", 1.5f }, { "vz", 4 }, { "forward", 1 }, { "inputSteps", 120 } } },
        { "ghost", "ghost", { { "oz", 5 }, { "forward", 1 }, { "left", 1 } } },
        { "bounce", "bounce",
          { { "oz", 4 }, { "vx", 3 }, { "vz", 2 }, { "restitution", 0.8f }, { "radius", 0.25f }, { "height", 0.25f } } },
        { "sink", "swim", { { "oz", 2.5f } } },
        { "swim", "swim", { { "oz", 4 }, { "canSwim", 1 }, { "forward", 1 }, { "inputSteps", 300 } } },
    };
    std::ostringstream input;
    for (const Scenario& s : scenarios)
        RunScenario(s, queue, input);
    std::string output = RunPython(ModelScript(), input.str());
    std::istringstream lines(output);
    int seen = 0;
    std::string name;
    double posError, velError;
    int firstBad;
    // Each result line holds a name, the two errors and the first bad step, -1 for none. Reading
    // stops at the first line that does not fit, such as an error message, so the count below is
    // what catches missing results.
    while (lines >> name >> posError >> velError >> firstBad) {
        EXPECT_LE(posError, 1e-4) << name;
        EXPECT_LE(velError, 1e-4) << name;
        EXPECT_EQ(firstBad, -1) << name;
        seen++;
    }
    EXPECT_EQ(seen, int(scenarios.size())) << output;
}
