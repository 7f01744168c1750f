#include "memory/hurlen/hurlen_slot.h"

#include <mutex>

#include "common/paths.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::hurlen {

namespace {

std::mutex slot_mu;  // guards `slot` itself; never held while waiting for anything else
std::shared_ptr<Hurlen> slot;

std::shared_ptr<Hurlen> read_slot() {
  std::lock_guard<std::mutex> guard(slot_mu);
  return slot;
}

// Makes the shared embedding client that the default vector store would
// make, so that its lines are printed before any slot lock is taken.
void prepare_default_client() {
  if (vesker::current_vesker()) return;
  const std::string root = paths::absolute(vesker::LocalVesker::kDefaultRoot);
  embedding::get_embedding_client(paths::join(root, ".embedding_cache"));
}

}  // namespace

embedding::ClientSlotLock& retriever_lock() {
  static embedding::ClientSlotLock lock;
  return lock;
}

std::shared_ptr<vesker::LocalVesker> default_vesker() {
  prepare_default_client();
  return vesker::get_vesker();
}

std::shared_ptr<Hurlen> get_retriever(std::shared_ptr<vesker::LocalVesker> vesker,
                                      std::shared_ptr<RetrievalConfig> config) {
  if (auto found = read_slot()) return found;
  if (!vesker) prepare_default_client();
  std::lock_guard<embedding::ClientSlotLock> guard(retriever_lock());
  if (auto found = read_slot()) return found;
  if (!vesker) vesker = vesker::get_vesker();
  if (!config) config = std::make_shared<RetrievalConfig>();
  auto made = std::make_shared<Hurlen>(std::move(vesker), std::move(config));
  std::lock_guard<std::mutex> slot_guard(slot_mu);
  slot = made;
  return made;
}

std::shared_ptr<Hurlen> current_retriever() { return read_slot(); }

void reset_retriever() {
  std::shared_ptr<Hurlen> dropped;  // goes away after both locks are released
  std::lock_guard<embedding::ClientSlotLock> guard(retriever_lock());
  std::lock_guard<std::mutex> slot_guard(slot_mu);
  dropped.swap(slot);
}

}  // namespace quarrin::hurlen
