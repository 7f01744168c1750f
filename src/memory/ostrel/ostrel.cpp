#include "memory/ostrel/ostrel.h"

#include "common/file_io.h"
#include "common/ids.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "memory/ostrel/history_format.h"

namespace quarrin::history {

namespace {

// os.path.abspath: joined under the working directory, then normalised.
std::string absolute_root(std::string_view root_path) {
  if (paths::is_absolute(root_path)) return paths::normalize_path(root_path);
  return paths::normalize_path(paths::join(paths::current_dir(), root_path));
}

}  // namespace

Ostrel::Ostrel(std::string_view root_path)
    : root_path_(absolute_root(root_path)),
      objects_path_(paths::join(root_path_, format::kObjectsDir)),
      refs_path_(paths::join(root_path_, format::kRefsDir)),
      heads_path_(paths::join(refs_path_, format::kHeadsDir)),
      tags_path_(paths::join(refs_path_, format::kTagsDir)),
      agents_path_(paths::join(refs_path_, format::kAgentsDir)),
      objects_(objects_path_),
      refs_(root_path_) {
  ensure_dirs();
  sweep_leftovers();
}

void Ostrel::ensure_dirs() const {
  for (const std::string* folder : {&objects_path_, &heads_path_, &tags_path_, &agents_path_}) {
    files::make_dirs(*folder, /*exist_ok=*/true);
  }
  // Under the ref lock: another process's first HEAD, or its move of HEAD,
  // is never overwritten by this one's initial text.
  refs_.create_head(format::kInitialHead);
}

void Ostrel::sweep_leftovers() const {
  files::sweep_folder(root_path_);
  if (files::first_sweep_in_process(root_path_)) {
    for (const std::string* folder : {&heads_path_, &tags_path_, &agents_path_}) files::sweep_folder(*folder);
  }
  // One object folder of the 256 per opening, picked at random: a walk of
  // them all reads every object's entry (milliseconds for tens of thousands
  // of objects), and a leftover object is small while it waits its turn.
  unsigned char pick = 0;
  ids::random_bytes(&pick, 1);
  files::sweep_folder(paths::join(objects_path_, ids::to_hex(std::string_view(reinterpret_cast<char*>(&pick), 1))));
}

}  // namespace quarrin::history
