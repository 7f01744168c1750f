#include "memory/vesker/vesker_slot.h"

#include <mutex>

#include "common/paths.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::vesker {

namespace {

std::mutex slot_mu;  // guards `slot` itself; never held while waiting for anything else
std::shared_ptr<LocalVesker> slot;

std::shared_ptr<LocalVesker> read_slot() {
  std::lock_guard<std::mutex> guard(slot_mu);
  return slot;
}

}  // namespace

embedding::ClientSlotLock& vesker_lock() {
  static embedding::ClientSlotLock lock;
  return lock;
}

std::shared_ptr<LocalVesker> get_vesker(std::string_view root_path) {
  if (auto store = read_slot()) return store;
  // The shared client first, outside the slot's lock: creating it prints.
  const std::string root = paths::absolute(root_path);
  auto client = embedding::get_embedding_client(paths::join(root, ".embedding_cache"));
  std::lock_guard<embedding::ClientSlotLock> guard(vesker_lock());
  if (auto store = read_slot()) return store;
  auto store = std::make_shared<LocalVesker>(root, client, true);
  std::lock_guard<std::mutex> slot_guard(slot_mu);
  slot = store;
  return store;
}

std::shared_ptr<LocalVesker> current_vesker() { return read_slot(); }

void reset_vesker() {
  std::shared_ptr<LocalVesker> dropped;  // goes away after both locks are released
  std::lock_guard<embedding::ClientSlotLock> guard(vesker_lock());
  std::lock_guard<std::mutex> slot_guard(slot_mu);
  dropped.swap(slot);
}

}  // namespace quarrin::vesker
