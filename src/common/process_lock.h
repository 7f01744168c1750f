// The lock that several processes on one storage root share: the operating
// system's advisory lock (flock) on a folder or file of that root, so two
// host processes (two agent clients in one project folder) serialise their
// load-modify-save of a file as two threads of one process do. A process
// that dies releases it with its last descriptor.
//
// Each lock of the engine pairs an in-process lock with one of these, taken
// right after it and released right before it, so the order of the process
// locks is the order of the in-process locks and cannot deadlock where those
// cannot. Each in-process lock names its own target, never another's:
//
//   target                                    paired with
//   <code root>/                              CodingContextStore's lock
//   <code root>/.vectors.lock                 Vontar's file locks
//   <memory root>/                            LocalDravik's root lock
//   <memory root>/.vectors.lock               LocalVesker's root lock
//   <history root>/                           the history store's ref lock (RefStore),
//                                             taken after MemoryDAG's own lock
//   <cache folder>/                           the embedding cache's save
//
// A folder target is locked as it is; a file target (a hidden ".*.lock"
// file, for a lock that has no folder of its own) is created empty when
// missing and never removed or listed.
//
// Within one process, every ProcessLock on one target (however the path is
// spelled) shares one descriptor and is re-entrant for the thread that holds
// it, so two objects over one root in one thread cannot block each other.
//
// After a fork (after_fork.h) the child opens the target anew for every new
// acquisition: a descriptor inherited from the parent shares the parent's
// lock. What the forking thread held it still holds in the child, at the
// same depth, and may take again and release; the last release there closes
// the child's copy of the descriptor and lets go of the in-process lock,
// never of the advisory lock, which stays the parent's until the parent
// releases it. What other threads held is free in the child. The child
// closes its copy of every other descriptor at the fork: a copy shares the
// parent's open file description, and so would keep a lock the parent takes
// later (or held at the fork and never let go, as when it dies holding it)
// alive for as long as the child lives. So a child waits for the lock only
// while some process really holds it, and a lock dies with the last process
// that holds it. A child that inherited a lock as held must not write
// through it: the parent may be writing under that same lock.
//
// A file target that is not a regular file (a folder, FIFO, socket or link
// in its place) is refused with OSError(EINVAL, "Not a regular file"); a
// missing one is made again. When a folder target is missing, or the file
// system refuses advisory locks, the lock is taken in-process only: nothing
// shares that target yet, or nothing can.
//
// A holder publishes a save only while each target it holds is still the
// one at its path (check_held_targets(), called by the atomic writers of
// file_io.h): a target removed, renamed away or replaced by a copy while
// held is no longer what other processes lock, so a save under it could
// undo theirs. Setting the environment
// variable QUARRIN_PROCESS_LOCKS=off before the first lock turns every
// process lock into a no-op; only the benchmarks that weigh the locks' cost
// use it.
//
// Thread safety: every member may be called from any thread. Callers from
// Python release the GIL before they may block here.
#pragma once

#include <memory>
#include <string>

namespace quarrin {

namespace detail {
struct ProcessLockCore;
}

class ProcessLock {
 public:
  enum class Target { kFolder, kFile };

  ProcessLock() = default;  // no target: every member is a no-op
  ProcessLock(std::string path, Target kind);
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock();

  // Blocks until this process holds the target's lock. REQUIRES: calls on
  // one object alternate lock (or a successful try_lock_for_seconds) and
  // unlock, as they do when the paired in-process lock takes it on its first
  // acquisition and lets it go on its last release.
  void lock();
  void unlock();
  // Waits at most `seconds` (a negative value waits without limit), its
  // waits marked inside (host_exit::marked_wait).
  bool try_lock_for_seconds(double seconds);

  // The path as the OS knows it (os.fsencode() of the one given).
  const std::string& path() const { return path_; }

  // Whether process locks are on (QUARRIN_PROCESS_LOCKS is not "off").
  static bool enabled();

  // Throws OSError(ESTALE, "Lock target replaced while held", target) when
  // a target that the calling thread holds is no longer the file or folder
  // at its path. One stat per held target; nothing when none is held.
  static void check_held_targets();

  // Makes the calling thread's record of the locks it holds, which its
  // first lock would otherwise make: a thread kept to run the engine's work
  // makes it when it starts (worker_pool.h says why).
  static void prepare_thread() noexcept;

 private:
  std::shared_ptr<detail::ProcessLockCore> resolve();

  std::string path_;
  Target kind_ = Target::kFolder;
  // The target's core as last resolved, and the one held between lock and
  // unlock (the target may be replaced meanwhile).
  std::shared_ptr<detail::ProcessLockCore> core_;
  std::shared_ptr<detail::ProcessLockCore> held_;
};

}  // namespace quarrin
