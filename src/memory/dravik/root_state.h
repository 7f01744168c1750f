// What the stores of one process on one root share: the store lock and the
// cache of parsed record files, so two stores on one root serialise their
// load-modify-save of a file and see each other's writes at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/json_file_cache.h"
#include "memory/dravik/id_index.h"
#include "memory/dravik/keyword_search.h"

namespace quarrin::dravik {

struct RootState {
  std::recursive_mutex lock;
  JsonFileCache cache{256};  // guarded by lock
  // The keyword search's lower-cased fields of a memories file, valid while
  // the cache still answers the parse they were made from.
  struct Lowered {
    std::weak_ptr<const json::Value> source;
    std::shared_ptr<const LoweredList> list;
  };
  std::unordered_map<std::string, Lowered> lowered;  // guarded by lock
  // The sorted ids of a record file, valid while the cache still answers
  // the parse they were taken from.
  struct Ids {
    std::weak_ptr<const json::Value> source;
    std::shared_ptr<const IdIndex> index;
  };
  std::unordered_map<std::string, Ids> ids;  // guarded by lock
};

}  // namespace quarrin::dravik
