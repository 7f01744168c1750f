/*
 * An allocator shim for the allocation-failure tests, loaded with LD_PRELOAD
 * into a child interpreter. Once armed, it numbers every allocation made by
 * any code of the process (malloc, calloc, realloc and the aligned forms;
 * operator new and the C libraries come through malloc) and makes the one
 * numbered `fail_at` fail, or, when `sticky`, that one and every one after
 * it until disarmed, as an exhausted address space would.
 *
 * The tests reach it with ctypes: failalloc_arm(fail_at, sticky),
 * failalloc_disarm() (the count since arming), failalloc_failed() (how many
 * it made fail), failalloc_by_others() (how many of those counted were made
 * by threads other than the one that armed it), failalloc_freed_by_others()
 * (how many blocks threads other than that one freed meanwhile: a free
 * takes the allocator's locks too). A process that aborts or faults prints
 * its native stack first, so a finding shows where it died.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* ptr, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);
extern void __libc_free(void* ptr);

static volatile int armed;
static int trace;  /* FAILALLOC_TRACE set: print the stack of each allocation made to fail */
static volatile int sticky;
static volatile long fail_at;
static long counted;  /* atomics below */
static long failed;
static long by_others;
static long freed_by_others;
static pthread_t armer;  /* written only while disarmed */

/* Non-zero when this allocation is to fail. */
static int take(void) {
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return 0;
  long n = __atomic_fetch_add(&counted, 1, __ATOMIC_ACQ_REL);
  if (!pthread_equal(pthread_self(), armer)) __atomic_fetch_add(&by_others, 1, __ATOMIC_ACQ_REL);
  long at = __atomic_load_n(&fail_at, __ATOMIC_ACQUIRE);
  if (n == at || (sticky && n > at)) {
    __atomic_fetch_add(&failed, 1, __ATOMIC_ACQ_REL);
    if (trace) {
      void* frames[48];
      static const char head[] = "\nfailalloc: this allocation fails:\n";
      if (write(2, head, sizeof head - 1) > 0) backtrace_symbols_fd(frames, backtrace(frames, 48), 2);
    }
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void failalloc_arm(long at, int keep_failing) {
  __atomic_store_n(&armed, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&counted, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&failed, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&by_others, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&freed_by_others, 0, __ATOMIC_RELEASE);
  armer = pthread_self();
  __atomic_store_n(&fail_at, at, __ATOMIC_RELEASE);
  sticky = keep_failing;
  __atomic_store_n(&armed, 1, __ATOMIC_RELEASE);
}

long failalloc_disarm(void) {
  __atomic_store_n(&armed, 0, __ATOMIC_RELEASE);
  return __atomic_load_n(&counted, __ATOMIC_ACQUIRE);
}

long failalloc_failed(void) { return __atomic_load_n(&failed, __ATOMIC_ACQUIRE); }

long failalloc_by_others(void) { return __atomic_load_n(&by_others, __ATOMIC_ACQUIRE); }

long failalloc_freed_by_others(void) { return __atomic_load_n(&freed_by_others, __ATOMIC_ACQUIRE); }

static void print_stack(int sig) {
  static const char head[] = "\nfailalloc: native stack at the fatal signal:\n";
  void* frames[64];
  int n = backtrace(frames, 64);
  if (write(2, head, sizeof head - 1) < 0) return;
  backtrace_symbols_fd(frames, n, 2);
  signal(sig, SIG_DFL);
  raise(sig);
}

__attribute__((constructor)) static void install(void) {
  void* frames[1];
  backtrace(frames, 1);  /* loads the unwinder now, not in the handler */
  trace = getenv("FAILALLOC_TRACE") != NULL;
  signal(SIGABRT, print_stack);
  signal(SIGSEGV, print_stack);
  signal(SIGBUS, print_stack);
}

void* malloc(size_t size) { return take() ? NULL : __libc_malloc(size); }

void free(void* ptr) {
  if (ptr != NULL && __atomic_load_n(&armed, __ATOMIC_ACQUIRE) && !pthread_equal(pthread_self(), armer)) {
    __atomic_fetch_add(&freed_by_others, 1, __ATOMIC_ACQ_REL);
  }
  __libc_free(ptr);
}

void* calloc(size_t n, size_t size) { return take() ? NULL : __libc_calloc(n, size); }

void* realloc(void* ptr, size_t size) {
  /* realloc(p, 0) frees; that is no allocation to fail. */
  if (!(ptr != NULL && size == 0) && take()) return NULL;
  return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size) { return take() ? NULL : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return take() ? NULL : __libc_memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (take()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return take() ? NULL : __libc_valloc(size); }

void* pvalloc(size_t size) { return take() ? NULL : __libc_pvalloc(size); }
