#include "code/vontar/vontar.h"

#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "common/after_fork.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/file_hold.h"
#include "common/file_io.h"
#include "common/lazy_value.h"
#include "common/leftovers.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/store_lock.h"
#include "common/stored_nesting.h"
#include "common/text_decode.h"
#include "common/vectors_format.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::code {

namespace detail {

// One vectors.json, shared by every Vontar of the process that uses it.
struct VectorSlot {
  // `lock_file` is the hidden file that other processes on the root lock.
  // `shared`: the slot is the one of its file for the whole process; a slot
  // made while the root is missing is not (nothing can be stored through it).
  VectorSlot(const std::string& lock_file, bool shared_slot)
      : mu(lock_file, ProcessLock::Target::kFile), shared(shared_slot) {}

  StoreLock mu;
  const bool shared;
  // The kept map, or null; GUARDED_BY(mu).
  VectorSnapshot map;
  // The file version the kept map stands for (nullopt: no file); the map is
  // answered only while the file still has this identity. GUARDED_BY(mu).
  std::optional<files::FileIdentity> base;
  // That version held, so that no file another process writes in its place
  // can take its inode number and pass for it. GUARDED_BY(mu).
  files::FileHold hold;

  // Whether the file's identity now (`now`, nullopt: no file) is `base`. A
  // version found replaced or removed is let go of at once.
  bool at_base(const std::optional<files::FileIdentity>& now) {
    if (!(base == now)) {
      hold.reset();
      return false;
    }
    return !now || hold.matches(*now);
  }
  void set_base(const std::string& path, const std::optional<files::FileIdentity>& id) {
    base = id;
    hold = id ? files::FileHold::of(path, *id) : files::FileHold();
  }
};

}  // namespace detail

namespace {

using detail::VectorSlot;

constexpr std::string_view kLoadFailed = "[Vontar] Failed to load vectors: ";
constexpr std::string_view kSaveFailed = "[Vontar] Failed to save vectors: ";
constexpr std::string_view kAddFailed = "[Vontar] Failed to add vector for ";

// The slots of the process, by the device and inode of the root folder and
// the agent's folder name, so two spellings of one root (through a link, or
// with "x/..") share one slot. A slot lives while some Vontar holds it. A
// forked child starts with none: the parent's threads may be using those.
using SlotKey = std::tuple<uint64_t, uint64_t, std::string>;
using Slots = std::map<SlotKey, std::weak_ptr<VectorSlot>>;
after_fork::PerProcess<Slots>& process_slots() {
  static constinit LazyValue<after_fork::PerProcess<Slots>> slots;  // never destroyed: used until exit
  return slots.get([] { return after_fork::PerProcess<Slots>(); });
}

const VectorSnapshot& empty_map() {
  static constinit LazyValue<const VectorSnapshot> empty;  // never destroyed: used until exit
  return empty.get([] { return VectorSnapshot(std::make_shared<const VectorMap>()); });
}

// The map inside `snapshot` for a change: moved out when nobody else holds
// it, else copied. Every kept map is made as a mutable VectorMap (only the
// shared empty map is not, and it is always shared), so the move is sound.
VectorMap take(VectorSnapshot&& snapshot) {
  if (snapshot.use_count() == 1) {
    VectorMap out = std::move(const_cast<VectorMap&>(*snapshot));
    snapshot.reset();
    return out;
  }
  VectorMap out = *snapshot;
  snapshot.reset();
  return out;
}

}  // namespace

// Log lines collected under a lock and emitted once it is released (the
// host's logging takes the interpreter lock). Declare before the guard.
struct Vontar::Lines {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  ~Lines() {
    for (const std::string& line : lines) {
      try {
        log_message(kLogger, LogLevel::kError, line);
      } catch (...) {  // a log line is never worth an exception
      }
    }
  }
};

Vontar::Vontar(std::string_view root_path, ClientPtr embedding_client)
    : root_path_(paths::absolute(root_path)),
      agents_path_(paths::join(root_path_, "agents")),
      client_(std::move(embedding_client)),
      release_(root_path_, [this](std::string_view folder, agent_release::Scope) { forget_slot(folder); }) {
  if (!client_) client_ = embedding::get_embedding_client(paths::join(root_path_, ".embedding_cache"));
  files::sweep_store_root(root_path_);
}

Vontar::~Vontar() {
  {
    MutexLock own(slots_mu_);
    slots_.clear();
  }
  drop_unused_slots();
}

void Vontar::drop_unused_slots() {
  std::lock_guard<std::mutex> guard(process_slots().mu());
  std::erase_if(process_slots().map(), [](const auto& entry) { return entry.second.expired(); });
}

void Vontar::forget_slot(std::string_view folder) {
  std::shared_ptr<VectorSlot> dropped;  // let go outside the lock
  {
    MutexLock own(slots_mu_);
    auto it = slots_.find(std::string(folder));
    if (it == slots_.end()) return;
    dropped = std::move(it->second.second);
    slots_.erase(it);
  }
  dropped.reset();
  drop_unused_slots();
}

std::string Vontar::get_agent_path(std::string_view agent_id) const {
  return paths::join(agents_path_, agent_folder_name(agent_id));
}

std::string Vontar::get_vectors_path(std::string_view agent_id) const {
  return paths::join(get_agent_path(agent_id), vectors::format::kFileName);
}

std::shared_ptr<VectorSlot> Vontar::slot_for(std::string_view agent_id) {
  const std::string folder = agent_folder_name(agent_id);
  const std::string lock_file = paths::join(root_path_, vectors::format::kLockFileName);
  const std::optional<files::FileIdentity> root = files::identity(root_path_);
  // No root yet: nothing is stored, and nothing can be until it is made.
  if (!root) return std::make_shared<VectorSlot>(lock_file, /*shared_slot=*/false);
  SlotKey key{root->device, root->inode, folder};
  MutexLock own(slots_mu_);
  auto it = slots_.find(folder);
  // The root found the last time, unless it was removed and made again.
  if (it != slots_.end() && it->second.first == key) return it->second.second;
  std::shared_ptr<VectorSlot> slot;
  {
    std::lock_guard<std::mutex> guard(process_slots().mu());
    std::weak_ptr<VectorSlot>& shared = process_slots().map()[key];
    slot = shared.lock();
    if (!slot) {
      slot = std::make_shared<VectorSlot>(lock_file, /*shared_slot=*/true);
      shared = slot;
    }
  }
  slots_.insert_or_assign(folder, std::make_pair(std::move(key), slot));
  return slot;
}

VectorSnapshot Vontar::load_locked(VectorSlot& slot, const std::string& path, Lines& lines) {
  std::optional<files::FileIdentity> id;
  try {
    id = files::identity(path);
  } catch (const Error& e) {
    lines.add(std::string(kLoadFailed) + e.what());
    return empty_map();
  }
  if (slot.map && slot.at_base(id)) return slot.map;
  slot.map.reset();
  slot.set_base(path, std::nullopt);
  if (!id) return empty_map();

  std::shared_ptr<const files::FileBytes> bytes;
  try {
    // The identity taken must be the one of the bytes read: a writer that
    // replaced the file in between makes us read it again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      bytes = files::read_file_bytes(path);
      std::optional<files::FileIdentity> after = files::identity(path);
      if (after == id) break;
      id = after;
      if (!id) return empty_map();
    }
  } catch (const Error& e) {
    lines.add(std::string(kLoadFailed) + e.what());
    // Nothing kept, but a map saved over this file version (if that save
    // fails too) is kept against it.
    slot.set_base(path, id);
    return empty_map();
  }

  vectors::ParsedVectors parsed;
  try {
    try {
      parsed = vectors::parse_vectors(bytes->view(), bytes, vectors::ReadMode::kKeepAsIs);
    } catch (const Error&) {
      // Only the error's text depends on how the host reads a text file:
      // decoded first (positions of the file), then universal newlines.
      if (bytes->view().find('\r') == std::string_view::npos) throw;
      files::check_utf8(bytes->view());
      parsed = vectors::parse_vectors(files::translate_newlines(bytes->view()), vectors::ReadMode::kKeepAsIs);
    }
  } catch (const Error& e) {
    // Unreadable content: keep it aside, so no later save replaces it.
    lines.add(std::string(kLoadFailed) + e.what());
    try {
      std::string moved = files::move_aside(path);
      lines.add("[Vontar] Moved the unreadable vectors file aside to " + moved);
    } catch (const Error& move_error) {
      lines.add("[Vontar] Could not move the unreadable vectors file aside: " + std::string(move_error.what()));
    }
    return empty_map();
  }
  slot.map = std::make_shared<VectorMap>(std::move(parsed.map));
  slot.set_base(path, id);
  return slot.map;
}

void Vontar::save_locked(VectorSlot& slot, const std::string& path, VectorSnapshot map, Lines& lines) {
  try {
    vectors::write_vectors_file(path, *map);
    slot.set_base(path, files::identity(path));
  } catch (const Error& e) {
    lines.add(std::string(kSaveFailed) + e.what());
    // The map stays kept against the file version it came from, so the
    // next save writes the change.
  }
  slot.map = std::move(map);
}

VectorSnapshot Vontar::load_vectors(std::string_view agent_id) {
  const std::string path = get_vectors_path(agent_id);
  std::shared_ptr<VectorSlot> slot = slot_for(agent_id);
  Lines lines;
  std::lock_guard<StoreLock> store(lock_);
  std::lock_guard<StoreLock> guard(slot->mu);
  return load_locked(*slot, path, lines);
}

template <class Check, class Apply>
void Vontar::update(std::string_view agent_id, Check&& check, Apply&& apply) {
  const std::string folder = get_agent_path(agent_id);
  const std::string path = paths::join(folder, vectors::format::kFileName);
  for (;;) {
    std::shared_ptr<VectorSlot> slot = slot_for(agent_id);
    Lines lines;
    std::lock_guard<StoreLock> store(lock_);
    std::lock_guard<StoreLock> guard(slot->mu);
    VectorSnapshot loaded = load_locked(*slot, path, lines);
    if (!check(*loaded)) return;
    // Only a change needs the folder; a failure here loses nothing.
    files::make_dirs(folder, /*exist_ok=*/true);
    // A root made just now: the change is made under the lock that every
    // store of the root shares, from the file as it is then.
    if (!slot->shared) continue;
    slot->map.reset();  // so the map moves instead of being copied when no reader holds it
    VectorMap map = take(std::move(loaded));
    apply(map);
    save_locked(*slot, path, std::make_shared<VectorMap>(std::move(map)), lines);
    return;
  }
}

void Vontar::save_vectors(std::string_view agent_id, VectorMap map) {
  const std::string folder = get_agent_path(agent_id);
  const std::string path = paths::join(folder, vectors::format::kFileName);
  files::make_dirs(folder, /*exist_ok=*/true);
  std::shared_ptr<VectorSlot> slot = slot_for(agent_id);
  Lines lines;
  std::lock_guard<StoreLock> store(lock_);
  std::lock_guard<StoreLock> guard(slot->mu);
  save_locked(*slot, path, std::make_shared<VectorMap>(std::move(map)), lines);
}

void Vontar::report_unwritable(std::string_view agent_id, std::string_view error) {
  files::make_dirs(get_agent_path(agent_id), /*exist_ok=*/true);
  Lines lines;
  lines.add(std::string(kSaveFailed) + std::string(error));
}

embedding::VectorPtr Vontar::add_vector(std::string_view agent_id, std::string_view hash_id,
                                        std::string_view text) {
  try {
    agent_folder_name(agent_id);  // an empty id fails before the service is asked
    embedding::VectorPtr vector = client_->embed(text);
    // A failed call answers the zero vector: the caller gets it, the file
    // never does, so the text is embedded again next time.
    if (!vector->all_zero()) add_vector_raw(agent_id, hash_id, vectors::StoredVector::from_floats(vector->data()));
    return vector;
  } catch (const std::exception& e) {
    Lines lines;
    lines.add(std::string(kAddFailed) + std::string(hash_id) + ": " + e.what());
    return nullptr;
  }
}

void Vontar::add_vector_raw(std::string_view agent_id, std::string_view hash_id, StoredVectorPtr vector) {
  std::vector<std::pair<std::string, StoredVectorPtr>> one;
  one.emplace_back(std::string(hash_id), std::move(vector));
  store_vectors(agent_id, std::move(one));
}

void Vontar::store_vectors(std::string_view agent_id,
                           std::vector<std::pair<std::string, StoredVectorPtr>> entries) {
  if (entries.empty()) return;
  // A value kept as given sits one level into the vector file's map; one
  // too deep for that is refused before the file is read.
  for (const auto& entry : entries) {
    if (const json::Value* raw = entry.second->raw()) stored_nesting::check_storable(*raw, 1, "a vector");
  }
  update(
      agent_id, [](const VectorMap&) { return true; },
      [&](VectorMap& map) {
        for (auto& [id, vector] : entries) map.insert_or_assign(std::move(id), std::move(vector));
      });
}

StoredVectorPtr Vontar::get_vector(std::string_view agent_id, std::string_view hash_id) {
  VectorSnapshot map = load_vectors(agent_id);
  auto it = map->find(std::string(hash_id));
  return it == map->end() ? nullptr : it->second;
}

std::vector<StoredVectorPtr> Vontar::get_vectors(std::string_view agent_id,
                                                 const std::vector<std::string>& hash_ids) {
  VectorSnapshot map = load_vectors(agent_id);
  std::vector<StoredVectorPtr> out;
  out.reserve(hash_ids.size());
  for (const std::string& id : hash_ids) {
    auto it = map->find(id);
    out.push_back(it == map->end() ? nullptr : it->second);
  }
  return out;
}

VectorMap Vontar::get_vectors_batch(std::string_view agent_id, const std::vector<std::string>& hash_ids) {
  VectorSnapshot map = load_vectors(agent_id);
  VectorMap out;
  for (const std::string& id : hash_ids) {
    auto it = map->find(id);
    if (it != map->end() && !out.contains(id)) out.insert_or_assign(id, it->second);
  }
  return out;
}

bool Vontar::delete_vector(std::string_view agent_id, std::string_view hash_id) {
  const std::string id(hash_id);
  bool removed = false;
  update(
      agent_id, [&](const VectorMap& map) { return removed = map.contains(id); },
      [&](VectorMap& map) { map.erase(id); });
  return removed;
}

size_t Vontar::delete_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids) {
  if (hash_ids.empty()) return 0;
  return store_and_delete_vectors(agent_id, {}, hash_ids);
}

size_t Vontar::store_and_delete_vectors(std::string_view agent_id,
                                        std::vector<std::pair<std::string, StoredVectorPtr>> entries,
                                        const std::vector<std::string>& hash_ids) {
  if (entries.empty() && hash_ids.empty()) return 0;
  std::unordered_set<std::string_view> doomed;
  update(
      agent_id,
      [&](const VectorMap& map) {
        doomed.clear();  // checked again when the root was made meanwhile
        std::unordered_set<std::string_view> stored;
        for (const auto& entry : entries) stored.insert(entry.first);
        for (const std::string& id : hash_ids) {
          if (map.contains(id) || stored.count(id) != 0) doomed.insert(id);
        }
        return !entries.empty() || !doomed.empty();
      },
      [&](VectorMap& map) {
        for (auto& [id, vector] : entries) {
          if (doomed.count(id) == 0) map.insert_or_assign(std::move(id), std::move(vector));
        }
        if (doomed.empty()) return;
        // One pass that keeps the rest in order (erasing one by one would
        // shift the map once per id).
        VectorMap kept;
        kept.reserve(map.size());
        for (const auto& [id, vector] : map) {
          if (!doomed.contains(id)) kept.insert_or_assign(id, vector);
        }
        map = std::move(kept);
      });
  return doomed.size();
}

void Vontar::clear_vectors(std::string_view agent_id) {
  const std::string path = get_vectors_path(agent_id);
  for (;;) {
    std::shared_ptr<VectorSlot> slot = slot_for(agent_id);
    std::lock_guard<StoreLock> store(lock_);
    std::lock_guard<StoreLock> guard(slot->mu);
    if (!slot->shared && files::exists(root_path_)) continue;  // the root was made meanwhile
    if (files::exists(path)) files::remove_file(path);
    slot->map.reset();
    slot->set_base(path, std::nullopt);
    break;
  }
  agent_release::released(root_path_, agent_folder_name(agent_id), agent_release::Scope::kDerived);
}

std::vector<std::pair<std::string, VectorSnapshot>> Vontar::cached_maps() const {
  std::lock_guard<StoreLock> store(lock_);
  std::vector<std::pair<std::string, std::shared_ptr<VectorSlot>>> slots;
  {
    MutexLock own(slots_mu_);
    for (const auto& [folder, entry] : slots_) slots.emplace_back(folder, entry.second);
  }
  std::vector<std::pair<std::string, VectorSnapshot>> out;
  for (auto& [folder, slot] : slots) {
    std::lock_guard<StoreLock> guard(slot->mu);
    if (slot->map) out.emplace_back(std::move(folder), slot->map);
  }
  return out;
}

json::Value Vontar::get_stats(std::string_view agent_id) {
  VectorSnapshot map = load_vectors(agent_id);
  int64_t dimension = 0;
  if (!map->empty()) {
    const StoredVectorPtr& first = map->begin()->second;
    if (first->is_numeric()) dimension = static_cast<int64_t>(first->size());
  }
  return json::Value::object({{"agent_id", json::Value(agent_id)},
                              {"vector_count", json::Value(static_cast<int64_t>(map->size()))},
                              {"dimension", json::Value(dimension)}});
}

}  // namespace quarrin::code
