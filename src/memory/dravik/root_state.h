// What the stores of one process on one root share: the store lock and the
// cache of parsed record files, so two stores on one root serialise their
// load-modify-save of a file and see each other's writes at once.
#pragma once

#include <mutex>

#include "common/json_file_cache.h"

namespace quarrin::dravik {

struct RootState {
  std::recursive_mutex lock;
  code::JsonFileCache cache{256};  // guarded by lock
};

}  // namespace quarrin::dravik
