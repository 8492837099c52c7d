// The processor's pause hint for busy-wait loops. Every spin loop of the
// system issues it once per failed attempt: it lowers the power a waiting
// core burns and frees pipeline resources for the sibling hyper-thread.
// It never gives up the time slice; a waiter that may wait long (ParallelFor's)
// sleeps between polls once spinning has not paid off.
#pragma once

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("isb" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}
