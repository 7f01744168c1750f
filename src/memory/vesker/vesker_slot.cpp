#include "memory/vesker/vesker_slot.h"

#include "common/paths.h"
#include "memory/embedding/process_slot.h"

namespace quarrin::vesker {

namespace {

embedding::ProcessSlot<LocalVesker>& slot() {
  static embedding::ProcessSlot<LocalVesker> the_slot;
  return the_slot;
}

}  // namespace

embedding::ClientSlotLock& vesker_lock() { return slot().lock(); }

std::shared_ptr<LocalVesker> get_vesker(std::string_view root_path) {
  if (auto store = slot().current()) return store;
  // The shared client first, outside the slot's lock: creating it prints.
  const std::string root = paths::absolute(root_path);
  auto client = embedding::get_embedding_client(paths::join(root, ".embedding_cache"));
  return slot().get_or_make([&] { return std::make_shared<LocalVesker>(root, client, true); });
}

std::shared_ptr<LocalVesker> current_vesker() { return slot().current(); }

void reset_vesker() { slot().reset(); }

}  // namespace quarrin::vesker
