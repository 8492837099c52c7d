// The four process-wide hooks through which library code reaches the main
// thread without ever blocking on it: Post and PostSecond queue a task on the
// application's main-thread queue and its second queue, Drain and DrainSecond
// run what those queues hold. The application layer binds them at set-up and
// binds the two post hooks back to nothing at teardown; until then they are
// default delegates, so posting does nothing and draining finds nothing.
//
// The hooks are constant-initialised, so they may be used from static
// initialisers. Binding is not synchronised: the application binds them
// before it starts other threads and unbinds them after it stopped them.
// Bind objects or functions here, not lambdas: a closure still held at exit
// would be released after its pool is gone.
#pragma once

#include "Core/Containers/Delegate.h"

struct MainThreadHooks {
    using Task = Delegate<void()>;
    using PostHook = Delegate<void(const Task&)>;
    using DrainHook = Delegate<void()>;

    static PostHook Post;
    static PostHook PostSecond;
    static DrainHook Drain;
    static DrainHook DrainSecond;

    // Teardown of the application: posting does nothing again.
    static void UnbindPostHooks();
};
