// The guards of function-local statics (the C++ ABI's __cxa_guard_acquire,
// __cxa_guard_release and __cxa_guard_abort), which the compiler calls the
// first time such a static's initialisation is reached. The library's own
// versions report a failure of their lock by throwing, which brings the whole
// exception machinery (the unwinder, the personality routine, the emergency
// pool) into a program that never throws. These come before the library's and
// keep its rules for this thread model: one process-wide lock, taken again by
// the thread that holds it, held from the check of a guard to the end of its
// initialisation. A thread that finds a static being initialised by another
// waits until it is done; a static whose initialisation reaches itself again
// ends the program through abort, as the library's terminate did.
#include <windows.h>

#include <cstdlib>

namespace {

// A critical section, made by the first thread that needs it (the others wait
// the moment that takes); any Windows the program starts on has it.
CRITICAL_SECTION g_lock;
LONG g_lockState = 0;  // 0: not made, 1: being made, 2: ready

CRITICAL_SECTION* StaticsLock() {
    if (::InterlockedCompareExchange(&g_lockState, 1, 0) == 0) {
        ::InitializeCriticalSection(&g_lock);
        ::InterlockedExchange(&g_lockState, 2);
    } else {
        while (::InterlockedCompareExchange(&g_lockState, 2, 2) != 2)
            ::Sleep(1);
    }
    return &g_lock;
}

// The guard is 64 bits; its first byte says "initialised" (the compiler's
// own fast path reads it), its second "being initialised".
char* Done(long long* guard) {
    return reinterpret_cast<char*>(guard);
}
char* Busy(long long* guard) {
    return reinterpret_cast<char*>(guard) + 1;
}

}  // namespace

extern "C" int __cxa_guard_acquire(long long* guard) {
    if (__atomic_load_n(Done(guard), __ATOMIC_ACQUIRE))
        return 0;
    ::EnterCriticalSection(StaticsLock());
    if (*Done(guard)) {
        ::LeaveCriticalSection(&g_lock);
        return 0;
    }
    if (*Busy(guard))
        std::abort();
    *Busy(guard) = 1;
    return 1;  // the lock stays held until the release or the abort
}

extern "C" void __cxa_guard_release(long long* guard) {
    *Busy(guard) = 0;
    __atomic_store_n(Done(guard), 1, __ATOMIC_RELEASE);
    ::LeaveCriticalSection(&g_lock);
}

extern "C" void __cxa_guard_abort(long long* guard) {
    *Busy(guard) = 0;
    ::LeaveCriticalSection(&g_lock);
}
