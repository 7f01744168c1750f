// How the in-process state kept for one agent of a storage root follows
// that agent's stored data out: a delete tells every object of the process
// that keeps something for agents of that root, so caches, indexes, file
// holds and vectors kept for the agent go with its files.
//
// An object that keeps per-agent state holds a Listener for its whole life,
// made with its root's path and a function that drops what it keeps for an
// agent folder name. released() calls the function of every listener whose
// root is, by its identity (device, inode), the root named, however spelled.
//
// A forked child starts with no listeners (the parent's threads may have
// been changing the list): objects the child inherits are not told of its
// deletes, and drop what they keep when the child next makes them anew;
// destroying one there never waits for a drop a parent thread was running.
//
// Thread safety: every function may be called from any thread. released()
// is called with no lock of the engine held, and runs each listener's
// function outside the list's lock, under that listener's own, which its
// destructor takes too: so a function may take its object's locks, and its
// object is never destroyed while it runs. A function must not make or
// destroy a Listener nor call released().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarrin::agent_release {

// What went.
enum class Scope {
  // Derived state only (the stored data changed wholesale: its vectors were
  // cleared, or its file contexts emptied): what is derived from it is
  // dropped, what mirrors a file as stored is kept.
  kDerived,
  // The agent's folder: everything kept for the agent.
  kAgent,
};

class Listener {
 public:
  using Drop = std::function<void(std::string_view agent_folder, Scope scope)>;

  // `root_path`: the storage root (absolute, as the owner keeps it); the
  // root need not exist yet. `drop` runs as said above and must not throw.
  Listener(std::string root_path, Drop drop);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // What the process's list holds of a listener (agent_release.cpp).
  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// Tells every listener of the root at `root_path` that what `scope` names
// of the agent whose folder name is `agent_folder` is gone. Nothing happens
// when the root is missing, nor when memory runs out before the listeners
// are listed (as for a root that cannot be looked at): the delete that
// calls this has happened, and never fails for a cache left kept.
// REQUIRES: no lock of the engine held. Never throws.
void released(std::string_view root_path, std::string_view agent_folder, Scope scope) noexcept;

}  // namespace quarrin::agent_release
