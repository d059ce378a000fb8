// Proof that code allocates nothing and locks nothing: while a thread is inside a
// TRealtimeGuard scope, every call it makes to malloc, calloc, realloc, free,
// aligned allocation, or to a mutex, rwlock, condition or semaphore wait is
// counted as a violation; so are the first-time initialisations of function-local
// statics (a guard that may lock) and write() system calls, counted apart. The
// interposers live in the test executable.
#pragma once

#include <cstdint>

class TRealtimeGuard {
public:
    TRealtimeGuard();
    ~TRealtimeGuard();
    TRealtimeGuard(const TRealtimeGuard&) = delete;
    TRealtimeGuard& operator=(const TRealtimeGuard&) = delete;
};

std::uint64_t RealtimeAllocations();
std::uint64_t RealtimeLocks();
std::uint64_t RealtimeStaticInits();
std::uint64_t RealtimeSystemCalls();
void ResetRealtimeViolations();

// False in sanitizer builds, where the sanitizer owns malloc and the guard is off.
bool RealtimeGuardActive();
