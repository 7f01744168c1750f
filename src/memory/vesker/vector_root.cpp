#include "memory/vesker/vector_root.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "common/after_fork.h"
#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/paths.h"
#include "common/vectors_format.h"

namespace quarrin::vesker {

namespace {

// The roots in use, by device and inode (none in a forked child: the
// parent's threads may be using those).
using Registry = std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<VectorRoot>>;
after_fork::PerProcess<Registry>& roots() {
  static constinit LazyValue<after_fork::PerProcess<Registry>> roots;  // never destroyed: used until exit
  return roots.get([] { return after_fork::PerProcess<Registry>(); });
}

}  // namespace

std::shared_ptr<VectorRoot> shared_root(const std::string& root_path) {
  std::optional<files::FileIdentity> id = files::identity(root_path);
  if (!id) throw OSError(ENOENT, files::os_path(root_path));
  std::lock_guard<std::mutex> guard(roots().mu());
  Registry& registry = roots().map();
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
