// The count behind a module's paired start-up and shutdown (Core, Geom, Image,
// Audio): every part of a program that needs the module calls its init and
// shutdown in pairs, and only the call that takes the count from 0 to 1
// starts the module and only the one that takes it from 1 back to 0 stops it.
//
// A shutdown without a matching init leaves the count at 0, never below, so
// the next init still starts the module. The count is atomic and may be
// changed from any thread; the start-up work itself is not guarded: a second
// Enter may return before the first caller has finished starting the module.
#pragma once

#include <atomic>
#include <cstdint>

struct ModuleCount {
    std::atomic<int32_t> count{0};

    // True for the call that takes the count from 0 to 1: its caller starts
    // the module.
    bool Enter() { return count.fetch_add(1, std::memory_order_seq_cst) == 0; }

    // True for the call that takes the count from 1 to 0: its caller stops
    // the module. At 0 it changes nothing and returns false.
    bool Leave()
    {
        int32_t current = count.load(std::memory_order_seq_cst);
        do {
            if (current <= 0)
                return false;
        } while (!count.compare_exchange_weak(current, current - 1, std::memory_order_seq_cst));
        return current == 1;
    }

    // True between the Enter that started the module and the Leave that
    // stopped it.
    bool IsEntered() const { return count.load(std::memory_order_seq_cst) > 0; }
};
