// Helpers shared by the material tests.
#pragma once

#include "Core/Threads/MainThreadHooks.h"
#include "engine/MaterialCache.h"
#include "tests/Render/RecordingDevice.h"

#include <mutex>
#include <vector>

// Binds the main-thread hooks to a queue of its own for one test.
class MaterialTaskQueue {
public:
    MaterialTaskQueue()
    {
        MainThreadHooks::Post.Bind(this, &Post);
        MainThreadHooks::Drain.Bind(this, &Drain);
    }
    ~MaterialTaskQueue()
    {
        MainThreadHooks::Post = MainThreadHooks::PostHook();
        MainThreadHooks::Drain = MainThreadHooks::DrainHook();
    }
    static void Post(MaterialTaskQueue* self, const MainThreadHooks::Task& task)
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->tasks.push_back(task);
    }
    static void Drain(MaterialTaskQueue* self)
    {
        std::vector<MainThreadHooks::Task> running;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            running.swap(self->tasks);
        }
        for (const MainThreadHooks::Task& task : running)
            task.Invoke();
    }
    std::mutex mutex;
    std::vector<MainThreadHooks::Task> tasks;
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
