#include "memory/vesker/vector_root.h"

#include <cerrno>
#include <map>
#include <utility>

#include "common/after_fork.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/vectors_format.h"

namespace quarrin::vesker {

namespace {

// The roots in use, by device and inode. Both are never destroyed; a forked
// child lets go of its copies untouched (another thread may have been
// changing them) and starts empty ones, so a store made in the child shares
// no state with the parent's threads.
using Registry = std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<VectorRoot>>;
std::mutex*& registry_mu_ptr() {
  static std::mutex* mu = new std::mutex;
  return mu;
}
Registry*& registry_ptr() {
  static Registry* map = new Registry;
  return map;
}
void fresh_registry_in_child() {
  registry_mu_ptr() = new std::mutex;
  registry_ptr() = new Registry;
}

}  // namespace

std::shared_ptr<VectorRoot> shared_root(const std::string& root_path) {
  std::optional<files::FileIdentity> id = files::identity(root_path);
  if (!id) throw OSError(ENOENT, root_path);
  static const bool hooked = (after_fork::on_child(&fresh_registry_in_child), true);
  (void)hooked;
  Registry& registry = *registry_ptr();
  std::lock_guard<std::mutex> guard(*registry_mu_ptr());
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  std::weak_ptr<VectorRoot>& slot = registry[{id->device, id->inode}];
  std::shared_ptr<VectorRoot> root = slot.lock();
  if (!root) {
    root = std::make_shared<VectorRoot>(paths::join(root_path, vectors::format::kLockFileName));
    slot = root;
  }
  return root;
}

}  // namespace quarrin::vesker
