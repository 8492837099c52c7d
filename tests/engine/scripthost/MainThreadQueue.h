// The main-thread queue of one test: posts from any thread are kept in
// order until the test drains them on its own thread.
#pragma once

#include "Core/Threads/MainThreadHooks.h"

#include <mutex>
#include <vector>

class MainThreadQueue {
public:
    MainThreadQueue() { MainThreadHooks::Post.Bind(this, &Post); }
    ~MainThreadQueue() { MainThreadHooks::Post = MainThreadHooks::PostHook(); }
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    static void Post(MainThreadQueue* self, const MainThreadHooks::Task& task)
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->tasks.push_back(task);
    }
    // Runs what is queued, in posting order; returns how many ran.
    size_t Drain()
    {
        std::vector<MainThreadHooks::Task> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.swap(tasks);
        }
        for (const MainThreadHooks::Task& task : running)
            task.Invoke();
        return running.size();
    }

    std::mutex mutex;
    std::vector<MainThreadHooks::Task> tasks;
};
