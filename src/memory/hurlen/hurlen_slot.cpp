#include "memory/hurlen/hurlen_slot.h"

#include "common/lazy_value.h"
#include "common/paths.h"
#include "memory/embedding/process_slot.h"

namespace quarrin::hurlen {

namespace {

embedding::ProcessSlot<Hurlen>& slot() {
  static constinit LazyValue<embedding::ProcessSlot<Hurlen>> the_slot;  // never destroyed: used until exit
  return the_slot.get([] { return embedding::ProcessSlot<Hurlen>(); });
}

// Makes the shared embedding client that the default vector store would
// make, so that its lines are printed before any slot lock is taken.
void prepare_default_client() {
  if (vesker::current_vesker()) return;
  const std::string root = paths::absolute(vesker::LocalVesker::kDefaultRoot);
  embedding::get_embedding_client(paths::join(root, ".embedding_cache"));
}

}  // namespace

embedding::ClientSlotLock& retriever_lock() { return slot().lock(); }

std::shared_ptr<vesker::LocalVesker> default_vesker() {
  prepare_default_client();
  return vesker::get_vesker();
}

std::shared_ptr<Hurlen> get_retriever(std::shared_ptr<vesker::LocalVesker> vesker,
                                      std::shared_ptr<RetrievalConfig> config) {
  std::shared_ptr<Hurlen> found = slot().current();
  if (found && !found->refused_in_this_process()) return found;
  // The store to replace a refused retriever's, found before the slot's
  // lock is taken (it may take the vector store's slot lock, and print).
  std::shared_ptr<vesker::LocalVesker> usable;
  if (found) usable = vesker::usable_vesker(found->vesker());
  if (!vesker) prepare_default_client();
  return slot().get_usable_or_make(
      [&] {
        if (!vesker) vesker = vesker::get_vesker();
        if (!config) config = std::make_shared<RetrievalConfig>();
        return std::make_shared<Hurlen>(std::move(vesker), std::move(config));
      },
      [&](const Hurlen& refused) {
        // Only a retriever inherited from the parent is refused, so it is
        // the one found above, whose store's replacement is `usable`.
        return std::make_shared<Hurlen>(usable ? usable : vesker::usable_vesker(refused.vesker()), refused.config());
      });
}

std::shared_ptr<Hurlen> current_retriever() { return slot().current(); }

void reset_retriever() { slot().reset(); }

}  // namespace quarrin::hurlen
