// Helpers shared by the material tests.
#pragma once

#include "engine/resources/MaterialCache.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/engine/scripthost/MainThreadQueue.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// The test's main-thread queue, also answering the drain hook (material
// uploads wait for it).
class MaterialTaskQueue : public MainThreadQueue {
public:
    MaterialTaskQueue() { MainThreadHooks::Drain.Bind(this, &Drain); }
    ~MaterialTaskQueue() { MainThreadHooks::Drain = MainThreadHooks::DrainHook(); }
    static void Drain(MaterialTaskQueue* self) { self->MainThreadQueue::Drain(); }

    // Runs the queue until the material's textures are loaded, for at most
    // about 20 s; true when no upload is pending any more.
    bool WaitForUploads(Engine::Material* material)
    {
        for (int32_t i = 0; i < 20000 && material->HasPendingUploads(); i++) {
            MainThreadQueue::Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        MainThreadQueue::Drain();
        return !material->HasPendingUploads();
    }
};

// Gives a material a program whose uniforms sit at fixed locations ("proj"
// at 17), bound into a slot (slot 0 fills slot 1 too) as building it would.
inline FakeProgram* BindFakeProgram(Engine::MaterialCache& cache, RenderDevice& device, Engine::Material* material,
                                    int32_t slot, const char* label)
{
    RefPtr<Engine::MatProgram> program(new Engine::MatProgram());
    FakeProgram* fake = new FakeProgram(label);
    fake->locations = {{"clip_plane", 10}, {"tint", 11}, {"dir", 12}, {"lights", 13},
                       {"c", 14},          {"arr", 15},  {"wave", 16}, {"proj", 17}};
    program->deviceProgram = fake;
    cache.BindProgram(&device, material, slot, program.Get());
    if (slot == 0)
        cache.BindProgram(&device, material, 1, program.Get());
    return fake;
}
