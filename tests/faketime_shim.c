/*
 * Loaded with LD_PRELOAD before libfaketime by tools/faked_clock.sh, which
 * fakes the wall clock only and leaves the monotonic clocks real
 * (FAKETIME_DONT_FAKE_MONOTONIC=1), so timeouts and waits keep their length.
 * It mends two faults of libfaketime 0.9.10 (Debian 12's) that have nothing
 * to do with the time the tests see:
 * - it still moves the absolute deadline of a clock_nanosleep on the
 *   monotonic clock by the faked offset: from CPython 3.11 on, time.sleep
 *   (and so subprocess's waits) sleeps that way, and fails with EINVAL or
 *   sleeps for the offset (libfaketime issue 426). Here a sleep on a clock
 *   libfaketime leaves real goes straight to the kernel; one on the wall
 *   clock goes on to libfaketime, which moves it.
 * - its getpid, getrandom and getentropy read the environment (getenv) on
 *   every call, from whichever thread calls them, while another thread may
 *   be changing it (os.environ, pytest's monkeypatch): glibc's getenv is
 *   not safe against a concurrent setenv, and the process can crash. Here
 *   they go straight to the kernel.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/types.h>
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

pid_t getpid(void) { return (pid_t)syscall(SYS_getpid); }

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  return (ssize_t)syscall(SYS_getrandom, buffer, length, flags);
}

int getentropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  unsigned char* at = buffer;
  while (length > 0) {
    const ssize_t got = getrandom(at, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    at += got;
    length -= (size_t)got;
  }
  return 0;
}
