// The kernel calls behind the evdev gamepad back end (GamepadLinux): the
// folder it scans for joystick devices and the open, read, write, ioctl and
// close of one device. The system's table makes the real calls on
// "/dev/input/by-id"; tests put in a table of their own (a folder of FIFOs,
// a fake force-feedback device).
//
// The calls are made on the polling thread only. SetEvdevCalls is read when
// a polling thread is created, so it is changed while none runs.
#pragma once

#include <cstdint>

struct EvdevCalls {
    // The folder whose "*-event-joystick" entries are the pads.
    const char* folder;
    // Opens the device read-write and non-blocking: the descriptor, or -1.
    int32_t (*open)(const char* path);
    // One read of at most size bytes: the byte count, or -1 with the
    // system's error number in *error (EAGAIN while no event waits).
    // Interrupted reads are retried.
    int32_t (*read)(int32_t fd, void* buffer, int32_t size, int32_t* error);
    // One write: the byte count, or -1.
    int32_t (*write)(int32_t fd, const void* data, int32_t size);
    // A device control request whose argument is a pointer or a plain
    // integer, as the request defines: the system's result (-1 on failure).
    int32_t (*ioctl)(int32_t fd, unsigned long request, uintptr_t argument);
    void (*close)(int32_t fd);
};

// The real calls on "/dev/input/by-id".
const EvdevCalls* GetSystemEvdevCalls();
// The table the next polling thread uses: the substitute when one is set,
// else the system's.
const EvdevCalls* GetEvdevCalls();
// Null restores the system's table. Not owned; must outlive its users.
void SetEvdevCalls(const EvdevCalls* calls);
