/*
 * Holds the storage of the four hooks; unbinding resets the two posting ones, while both drain
 * hooks keep their binding.
 */
#include "Core/Threads/MainThreadHooks.h"

constinit MainThreadHooks::PostHook MainThreadHooks::Post;
constinit MainThreadHooks::PostHook MainThreadHooks::PostSecond;
constinit MainThreadHooks::DrainHook MainThreadHooks::Drain;
constinit MainThreadHooks::DrainHook MainThreadHooks::DrainSecond;

void MainThreadHooks::UnbindPostHooks()
{
    Post.Reset();
    PostSecond.Reset();
}
