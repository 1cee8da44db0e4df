// The calls of the worker pool that this emscripten's C library, built without threads, does not
// have. The module codes on the calling thread only (threads = 1 in every call), so the pool never
// reaches them; they answer as a system with one core and no thread stacks would.
#include <cerrno>
#include <pthread.h>
#include <sched.h>

extern "C" int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
    errno = ENOSYS;
    return -1;
}

extern "C" int __sched_cpucount(size_t, const cpu_set_t*) { return 1; }

extern "C" int pthread_attr_setstack(pthread_attr_t*, void*, size_t) { return ENOSYS; }
