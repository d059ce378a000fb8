/*
 * Counts the calls that a real-time path must not make. It replaces the C allocator, the pthread
 * lock and wait calls, semaphore waits, __cxa_guard_acquire and write with versions that bump a
 * process-wide atomic counter and then forward to the real code. TRealtimeGuard raises a
 * thread-local depth, and a call is counted only while that depth is above zero on the calling
 * thread, so work on other threads is never counted. Counters add up across scopes until
 * ResetRealtimeViolations clears them. In sanitizer builds none of the replacements are compiled,
 * so the counters stay at zero.
 */
#include "support/RealtimeGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers through these macros, while Clang announces them through __has_feature
// below.
#define WAVORY_GUARD_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WAVORY_GUARD_OFF 1
#endif
#endif

namespace {
// With the initial-exec model this variable is read at a fixed offset from the thread pointer,
// with no call into the dynamic linker's TLS lookup that could allocate and re-enter malloc below.
__attribute__((tls_model("initial-exec"))) thread_local int guardDepth = 0;
// Relaxed increments are enough, because only the totals are read, after the guarded code has run.
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> locks{0};
std::atomic<std::uint64_t> staticInits{0};
std::atomic<std::uint64_t> systemCalls{0};

inline void CountAllocation() {
    if (guardDepth > 0) allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void CountLock() {
    if (guardDepth > 0) locks.fetch_add(1, std::memory_order_relaxed);
}
inline void Count(std::atomic<std::uint64_t>& counter) {
    if (guardDepth > 0) counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// A depth rather than a flag lets guards nest, and counting stops only when the outermost scope
// ends.
TRealtimeGuard::TRealtimeGuard() { ++guardDepth; }
TRealtimeGuard::~TRealtimeGuard() { --guardDepth; }
std::uint64_t RealtimeAllocations() { return allocations.load(); }
std::uint64_t RealtimeLocks() { return locks.load(); }
std::uint64_t RealtimeStaticInits() { return staticInits.load(); }
std::uint64_t RealtimeSystemCalls() { return systemCalls.load(); }
// Only the counters are cleared, so a guard that is open stays open.
void ResetRealtimeViolations() {
    allocations = 0;
    locks = 0;
    staticInits = 0;
    systemCalls = 0;
}

#ifdef WAVORY_GUARD_OFF
bool RealtimeGuardActive() { return false; }
#else
bool RealtimeGuardActive() { return true; }

extern "C" {
// These are glibc's own allocator entry points, so the real allocator is reached without a symbol
// lookup from inside malloc.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
    CountAllocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t s) {
    CountAllocation();
    return __libc_calloc(n, s);
}
void* realloc(void* p, std::size_t n) {
    CountAllocation();
    return __libc_realloc(p, n);
}
// free(nullptr) does nothing, so it is not counted.
void free(void* p) {
    if (p) CountAllocation();
    __libc_free(p);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
    CountAllocation();
    return __libc_memalign(a, n);
}
void* memalign(std::size_t a, std::size_t n) {
    CountAllocation();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    CountAllocation();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;
}

// Each wrapper counts the call and then calls the next definition after this object. The pointer
// is looked up once, on the first call, and that first call also passes through
// __cxa_guard_acquire.
#define WAVORY_FORWARD(ret, name, params, args)                                         \
    ret name params {                                                                   \
        CountLock();                                                                    \
        static auto real = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name));    \
        return real args;                                                               \
    }

WAVORY_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
WAVORY_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
WAVORY_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
WAVORY_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
WAVORY_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
WAVORY_FORWARD(int, pthread_cond_timedwait,
               (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
WAVORY_FORWARD(int, sem_wait, (sem_t * s), (s))
WAVORY_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
#undef WAVORY_FORWARD

// Called only while a function-local static is not yet initialised (the compiler
// checks the guard byte inline first). Resolved without a static of its own.
int __cxa_guard_acquire(long long* g) {
    Count(staticInits);
    using Acquire = int (*)(long long*);
    // A static that needed a guard would call this very function again, and an atomic holding
    // nullptr is constant-initialised.
    static std::atomic<Acquire> real{nullptr};  // constant-initialised: no guard
    Acquire f = real.load(std::memory_order_acquire);
    // Two threads may both see null and both look up the symbol; they store the same pointer.
    if (!f) {
        f = reinterpret_cast<Acquire>(dlsym(RTLD_NEXT, "__cxa_guard_acquire"));
        real.store(f, std::memory_order_release);
    }
    return f(g);
}

// The raw syscall reaches the kernel without going back through this replacement.
ssize_t write(int fd, const void* buffer, std::size_t n) {
    Count(systemCalls);
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, n));
}
}
#endif
