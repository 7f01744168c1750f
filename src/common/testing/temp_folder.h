// A fresh folder under /tmp that one test owns: made when the object is
// made, removed with all it holds when the object goes, so a test that
// fails half-way leaves nothing behind either.
#pragma once

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "common/file_io.h"

namespace quarrin::test_support {

class TempFolder {
 public:
  // `prefix` names the folder ("/tmp/<prefix>_XXXXXX"), to tell one test's
  // leftovers from another's.
  explicit TempFolder(const std::string& prefix = "quarrin") {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
  }
  ~TempFolder() { files::remove_tree(path_, true); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quarrin::test_support
