/*
 * Loaded with LD_PRELOAD before libfaketime by tools/faked_clock.sh, which
 * fakes the wall clock only and leaves the monotonic clocks real
 * (FAKETIME_DONT_FAKE_MONOTONIC=1), so timeouts and waits keep their length.
 * libfaketime 0.9.10 (Debian 12's) still moves the absolute deadline of a
 * clock_nanosleep on the monotonic clock by the faked offset: from
 * CPython 3.11 on, time.sleep (and so subprocess's waits) sleeps that way,
 * and fails with EINVAL or sleeps for the offset (libfaketime issue 426).
 * Here a sleep on a clock libfaketime leaves real goes straight to the
 * kernel; one on the wall clock goes on to libfaketime, which moves it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int clock_nanosleep(clockid_t clock_id, int flags, const struct timespec* request, struct timespec* remain) {
  if (clock_id == CLOCK_MONOTONIC || clock_id == CLOCK_BOOTTIME) {
    const int saved = errno;
    const long done = syscall(SYS_clock_nanosleep, clock_id, flags, request, remain);
    const int error = done == 0 ? 0 : errno;
    errno = saved;
    return error;
  }
  static int (*next)(clockid_t, int, const struct timespec*, struct timespec*);
  if (next == NULL) {
    next = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
    if (next == NULL) return ENOSYS;
  }
  return next(clock_id, flags, request, remain);
}
