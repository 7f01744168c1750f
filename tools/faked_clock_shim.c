/*
 * A faked wall clock for the tests that read it, preloaded (LD_PRELOAD) by
 * tools/faked_clock.sh into every process of a run.
 *
 * It moves the wall clock alone, by one offset in seconds that it reads from
 * QUARRIN_FAKED_CLOCK_OFFSET once, when it is loaded: every process of a run
 * (the children the tests start inherit the variable) reads the same faked
 * clock, which goes on ticking with the real one. After loading it reads no
 * environment and takes no lock, so no thread of the process can race with
 * another that changes the environment (glibc's getenv is not safe against a
 * concurrent setenv), and it calls nothing that could crash or wait.
 *
 * What moves:
 * - the readings of CLOCK_REALTIME and CLOCK_REALTIME_COARSE through
 *   clock_gettime, and gettimeofday, time and timespec_get, which read them;
 * - every absolute deadline on the wall clock that a caller computed from a
 *   faked reading: the timed waits of condition variables (those whose clock
 *   is the wall clock), semaphores, mutexes, read-write locks and joins, and
 *   clock_nanosleep on the wall clock with TIMER_ABSTIME. Each is moved back
 *   by the offset before the real call, so a wait lasts as long as it would
 *   under the real clock.
 * What stays real: the monotonic and CPU clocks, relative waits (they do not
 * depend on the wall clock), and the times the kernel stamps on files.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define NANOS 1000000000LL

static int64_t offset_seconds;
static int (*real_clock_gettime)(clockid_t, struct timespec*);

static int syscall_clock_gettime(clockid_t clock, struct timespec* ts) {
  return (int)syscall(SYS_clock_gettime, clock, ts);
}

/* Runs before main, on the only thread there is. A call that comes before it
 * (another library's constructor) runs it first, still on that one thread. */
__attribute__((constructor(101))) static void load(void) {
  if (real_clock_gettime != NULL) return;
  const char* text = getenv("QUARRIN_FAKED_CLOCK_OFFSET");
  if (text != NULL && *text != '\0') {
    char* end = NULL;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno == 0 && end != NULL && *end == '\0') offset_seconds = value;
  }
  int (*found)(clockid_t, struct timespec*) = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  real_clock_gettime = found != NULL ? found : syscall_clock_gettime;
}

static int is_wall_clock(clockid_t clock) { return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE; }

int clock_gettime(clockid_t clock, struct timespec* ts) {
  if (real_clock_gettime == NULL) load();
  const int rc = real_clock_gettime(clock, ts);
  if (rc == 0 && is_wall_clock(clock)) ts->tv_sec += offset_seconds;
  return rc;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  if (tz != NULL) {
    /* The obsolete zone answer, as the kernel gives it today: none. */
    ((struct timezone*)tz)->tz_minuteswest = 0;
    ((struct timezone*)tz)->tz_dsttime = 0;
  }
  /* A caller that asks only for the zone (or for nothing) passes no time.
   * The C library's header declares the time never null, so the compiler
   * would drop the check: the pointer goes through an empty asm first. */
  __asm__("" : "+r"(tv));
  if (tv == NULL) return 0;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* out) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  if (out != NULL) *out = now.tv_sec;
  return now.tv_sec;
}

int timespec_get(struct timespec* ts, int base) {
  if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) return 0;
  return base;
}

/* The real deadline of one computed from the faked wall clock. */
static const struct timespec* real_deadline(const struct timespec* faked, struct timespec* out) {
  if (faked == NULL) return NULL;
  *out = *faked;
  out->tv_sec -= offset_seconds;
  return out;
}

/* The next definition of `name` after this library's, looked up once per
 * call site; dlsym is safe from any thread and finds the same answer every
 * time, so a race between two first calls only stores it twice. */
#define NEXT(name)                                                                                 \
  static __typeof__(name)* next_##name;                                                            \
  if (__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE) == NULL) {                                   \
    __atomic_store_n(&next_##name, (__typeof__(name)*)dlsym(RTLD_NEXT, #name), __ATOMIC_RELEASE);  \
    if (__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE) == NULL) return ENOSYS;                    \
  }

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  struct timespec real;
  if (is_wall_clock(clock) && (flags & TIMER_ABSTIME)) request = real_deadline(request, &real);
  NEXT(clock_nanosleep);
  return next_clock_nanosleep(clock, flags, request, remain);
}

/* glibc keeps a condition variable's clock in bit 1 of its __wrefs word
 * (0: the wall clock, 1: the monotonic one), which pthread_cond_init sets
 * from the attribute; the layout has been the same since glibc 2.25. */
static int cond_on_wall_clock(const pthread_cond_t* cond) {
  return (__atomic_load_n(&cond->__data.__wrefs, __ATOMIC_RELAXED) & 2) == 0;
}

int pthread_cond_timedwait(pthread_cond_t* restrict cond, pthread_mutex_t* restrict mutex,
                           const struct timespec* restrict deadline) {
  struct timespec real;
  if (cond_on_wall_clock(cond)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_cond_timedwait);
  return next_pthread_cond_timedwait(cond, mutex, deadline);
}

int pthread_cond_clockwait(pthread_cond_t* restrict cond, pthread_mutex_t* restrict mutex, clockid_t clock,
                           const struct timespec* restrict deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_cond_clockwait);
  return next_pthread_cond_clockwait(cond, mutex, clock, deadline);
}

/* The semaphore calls report failure through errno, as the real ones do. */
#define NEXT_ERRNO(name)                                                                           \
  static __typeof__(name)* next_##name;                                                            \
  if (__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE) == NULL) {                                   \
    __atomic_store_n(&next_##name, (__typeof__(name)*)dlsym(RTLD_NEXT, #name), __ATOMIC_RELEASE);  \
    if (__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE) == NULL) {                                 \
      errno = ENOSYS;                                                                              \
      return -1;                                                                                   \
    }                                                                                              \
  }

int sem_timedwait(sem_t* restrict sem, const struct timespec* restrict deadline) {
  struct timespec real;
  deadline = real_deadline(deadline, &real);
  NEXT_ERRNO(sem_timedwait);
  return next_sem_timedwait(sem, deadline);
}

int sem_clockwait(sem_t* restrict sem, clockid_t clock, const struct timespec* restrict deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT_ERRNO(sem_clockwait);
  return next_sem_clockwait(sem, clock, deadline);
}

int pthread_mutex_timedlock(pthread_mutex_t* restrict mutex, const struct timespec* restrict deadline) {
  struct timespec real;
  deadline = real_deadline(deadline, &real);
  NEXT(pthread_mutex_timedlock);
  return next_pthread_mutex_timedlock(mutex, deadline);
}

int pthread_mutex_clocklock(pthread_mutex_t* restrict mutex, clockid_t clock, const struct timespec* restrict deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_mutex_clocklock);
  return next_pthread_mutex_clocklock(mutex, clock, deadline);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* restrict lock, const struct timespec* restrict deadline) {
  struct timespec real;
  deadline = real_deadline(deadline, &real);
  NEXT(pthread_rwlock_timedrdlock);
  return next_pthread_rwlock_timedrdlock(lock, deadline);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* restrict lock, const struct timespec* restrict deadline) {
  struct timespec real;
  deadline = real_deadline(deadline, &real);
  NEXT(pthread_rwlock_timedwrlock);
  return next_pthread_rwlock_timedwrlock(lock, deadline);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* restrict lock, clockid_t clock, const struct timespec* restrict deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_rwlock_clockrdlock);
  return next_pthread_rwlock_clockrdlock(lock, clock, deadline);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* restrict lock, clockid_t clock, const struct timespec* restrict deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_rwlock_clockwrlock);
  return next_pthread_rwlock_clockwrlock(lock, clock, deadline);
}

int pthread_timedjoin_np(pthread_t thread, void** result, const struct timespec* deadline) {
  struct timespec real;
  deadline = real_deadline(deadline, &real);
  NEXT(pthread_timedjoin_np);
  return next_pthread_timedjoin_np(thread, result, deadline);
}

int pthread_clockjoin_np(pthread_t thread, void** result, clockid_t clock, const struct timespec* deadline) {
  struct timespec real;
  if (is_wall_clock(clock)) deadline = real_deadline(deadline, &real);
  NEXT(pthread_clockjoin_np);
  return next_pthread_clockjoin_np(thread, result, clock, deadline);
}
