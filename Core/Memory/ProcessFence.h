// A memory barrier on every running thread of the process, asked for by one
// thread (Linux: membarrier's private expedited command). It lets a thread
// that uses some data all the time work with plain loads and stores while
// a thread that only now and then needs that data pays the whole cost of
// ordering the two.
#pragma once

// Whether ProcessFence works in this process; the first call registers the
// process for it. Call it before relying on ProcessFence.
bool EnableProcessFence();
// Every thread of the process runs a full barrier before this returns.
// Only valid after EnableProcessFence returned true.
void ProcessFence();
