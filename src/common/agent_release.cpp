#include "common/agent_release.h"

#include <unistd.h>

#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/after_fork.h"
#include "common/file_io.h"
#include "common/lazy_value.h"

namespace quarrin::agent_release {

struct Listener::Entry {
  Entry(std::string root, Drop fn) : root_path(std::move(root)), pid(::getpid()), drop(std::move(fn)) {}
  const std::string root_path;
  // The process whose list holds it: a forked child's list starts empty, so
  // no drop of the child's ever runs on an entry the parent made, and the
  // child must never wait on its mutex (another parent thread may have held
  // it at the fork).
  const pid_t pid;
  std::mutex mu;  // held while drop runs, and by the owner's destructor
  Drop drop;      // empty once the owner is gone; GUARDED_BY(mu)
};

namespace {

using Entries = std::vector<std::weak_ptr<Listener::Entry>>;
after_fork::PerProcess<Entries>& entries() {
  static constinit LazyValue<after_fork::PerProcess<Entries>> all;  // never destroyed: used until exit
  return all.get([] { return after_fork::PerProcess<Entries>(); });
}

std::optional<files::FileIdentity> identity_of(std::string_view path) {
  try {
    return files::identity(path);
  } catch (...) {  // a root that cannot be looked at keeps nothing to drop
    return std::nullopt;
  }
}

}  // namespace

Listener::Listener(std::string root_path, Drop drop)
    : entry_(std::make_shared<Entry>(std::move(root_path), std::move(drop))) {
  std::lock_guard<std::mutex> guard(entries().mu());
  Entries& all = entries().map();
  // The list holds only live listeners (and at most this many gone ones).
  std::erase_if(all, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
  all.push_back(entry_);
}

Listener::~Listener() {
  if (entry_->pid == ::getpid()) {
    std::lock_guard<std::mutex> guard(entry_->mu);  // waits for a drop running now
    entry_->drop = nullptr;
  }
  std::lock_guard<std::mutex> guard(entries().mu());
  std::erase_if(entries().map(), [this](const std::weak_ptr<Entry>& e) {
    const std::shared_ptr<Entry> live = e.lock();
    return !live || live == entry_;
  });
}

void released(std::string_view root_path, std::string_view agent_folder, Scope scope) noexcept {
  const std::optional<files::FileIdentity> root = identity_of(root_path);
  if (!root) return;
  std::vector<std::shared_ptr<Listener::Entry>> live;
  try {
    std::lock_guard<std::mutex> guard(entries().mu());
    live.reserve(entries().map().size());
    for (const std::weak_ptr<Listener::Entry>& e : entries().map()) {
      if (std::shared_ptr<Listener::Entry> entry = e.lock()) live.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const std::shared_ptr<Listener::Entry>& entry : live) {
    const std::optional<files::FileIdentity> own = identity_of(entry->root_path);
    if (!own || own->device != root->device || own->inode != root->inode) continue;
    std::lock_guard<std::mutex> guard(entry->mu);
    if (!entry->drop) continue;
    try {
      entry->drop(agent_folder, scope);
    } catch (...) {  // dropping a cache is never worth failing a delete over
    }
  }
}

}  // namespace quarrin::agent_release
