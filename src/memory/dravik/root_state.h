// What the stores of one process on one root share: the store lock and the
// cache of parsed record files, so two stores on one root serialise their
// load-modify-save of a file and see each other's writes at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_file_cache.h"
#include "common/store_lock.h"
#include "memory/dravik/id_index.h"
#include "memory/dravik/keyword_search.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::dravik {

struct RootState {
  // `root` is the storage root, which other processes lock too.
  explicit RootState(const std::string& root) : lock(root, ProcessLock::Target::kFolder) {}

  StoreLock lock;
  JsonFileCache cache{256};  // guarded by lock
  // The keyword search's index of a memories file, valid while the cache
  // still answers the parse it was made from.
  struct KeywordIndexSlot {
    std::weak_ptr<const json::Value> source;
    std::shared_ptr<KeywordIndex> index;  // changed only while no search holds it
  };
  std::unordered_map<std::string, KeywordIndexSlot> keyword_indexes;  // guarded by lock
  // The vector rankers' views of a memories file's parse, without and with
  // the keyword fields (these with the parse's keyword index), valid while
  // that parse is the one kept.
  struct ViewsSlot {
    std::weak_ptr<const json::Value> source;
    std::shared_ptr<const vesker::MemoryViews> views[2];
  };
  std::unordered_map<std::string, ViewsSlot> memory_views;  // guarded by lock

  // The index of `list`, the parse of the memories file at `path`: the one
  // kept, else made and kept; null when a memory is malformed (or the list
  // is no list). REQUIRES: lock not held, or held by this thread.
  std::shared_ptr<const KeywordIndex> keyword_index(const std::string& path,
                                                    const std::shared_ptr<const json::Value>& list);
  // The index kept for `path` when it was made from `source` and no search
  // holds it, taken out of its slot (with the views of that file, which
  // hold it too); else null. REQUIRES: lock held.
  std::shared_ptr<KeywordIndex> take_keyword_index(const std::string& path,
                                                   const std::shared_ptr<const json::Value>& source);
  // Adds the last record of `list` (the list `index` was made from, plus
  // that record) to `index`, and keeps it for `list`; keeps nothing when
  // that fails (a malformed record, memory running out). Never throws
  // std::bad_alloc. REQUIRES: lock held.
  void extend_keyword_index(const std::string& path, std::shared_ptr<const json::Value> list,
                            std::shared_ptr<KeywordIndex> index);

  // The sorted ids of a record file, valid while the cache still answers
  // the parse they were taken from.
  struct Ids {
    std::weak_ptr<const json::Value> source;
    std::shared_ptr<const IdIndex> index;
  };
  std::unordered_map<std::string, Ids> ids;  // guarded by lock

  // Which of the counted memory types each record of a memories file has,
  // for the cache's version `version` of that file. A later version written
  // from it by a load-modify-save takes over the codes of the records it
  // kept, so a count after an add reads only the new record.
  struct TypeCodes {
    uint64_t version = 0;
    std::vector<uint8_t> codes;
  };
  std::unordered_map<std::string, TypeCodes> type_codes;  // guarded by lock
};

}  // namespace quarrin::dravik
