#include "memory/vesker/vesker_slot.h"

#include "common/lazy_value.h"
#include "common/paths.h"
#include "memory/embedding/process_slot.h"

namespace quarrin::vesker {

namespace {

embedding::ProcessSlot<LocalVesker>& slot() {
  static constinit LazyValue<embedding::ProcessSlot<LocalVesker>> the_slot;  // never destroyed: used until exit
  return the_slot.get([] { return embedding::ProcessSlot<LocalVesker>(); });
}

// A store over `like`'s root with its client and settings.
std::shared_ptr<LocalVesker> made_like(const LocalVesker& like) {
  return std::make_shared<LocalVesker>(like.root_path(), like.embedding_client(), like.auto_embed());
}

}  // namespace

embedding::ClientSlotLock& vesker_lock() { return slot().lock(); }

std::shared_ptr<LocalVesker> get_vesker(std::string_view root_path) {
  if (auto store = slot().current(); store && !store->refused_in_this_process()) return store;
  // The shared client first, outside the slot's lock: creating it prints.
  // (A store made in place of a refused one keeps its predecessor's.)
  const std::string root = paths::absolute(root_path);
  auto client = embedding::get_embedding_client(paths::join(root, ".embedding_cache"));
  return slot().get_usable_or_make([&] { return std::make_shared<LocalVesker>(root, client, true); }, made_like);
}

std::shared_ptr<LocalVesker> usable_vesker(const std::shared_ptr<LocalVesker>& store) {
  if (!store || !store->refused_in_this_process()) return store;
  if (slot().holds_or_replaced(store)) return get_vesker(store->root_path());
  return made_like(*store);
}

std::shared_ptr<LocalVesker> current_vesker() { return slot().current(); }

void reset_vesker() { slot().reset(); }

}  // namespace quarrin::vesker
