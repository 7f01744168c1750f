/*
 * Keeps branch, tag and agent refs as small text files below the store root, with HEAD naming
 * either a ref path or an id. Calls by kind and name check the name, put the kind's prefix before
 * it and go through resolve_ref() or update_ref(), which check the whole path again. Writers
 * validate their arguments first and then take the lock for the replacement; readers take no lock
 * and rely on files being replaced whole.
 */
#include "memory/ostrel/refs.h"

#include <cerrno>
#include <mutex>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/utf8.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_id.h"

namespace quarrin::history {

namespace {

std::string_view prefix_of(RefKind kind) {
  switch (kind) {
    case RefKind::kBranch:
      return format::kHeadsPrefix;
    case RefKind::kTag:
      return format::kTagsPrefix;
    case RefKind::kAgent:
      return format::kAgentsPrefix;
  }
  // Reached only for a value outside the three enumerators.
  return format::kHeadsPrefix;
}

// Surrounding white space as str.strip() removes it from a ref's text.
std::string stripped(std::string_view text) { return std::string(pystr::strip(text)); }

void check_name(std::string_view name) {
  if (!is_valid_ref_name(name)) throw ValueError("invalid ref name: " + std::string(name));
}

void check_path(std::string_view ref_path) {
  if (!is_valid_ref_path(ref_path)) throw ValueError("invalid ref path: " + std::string(ref_path));
}

void check_id(std::string_view sha) {
  if (!is_valid_object_id(sha)) throw ValueError("invalid commit id: " + std::string(sha));
}

// HEAD is UTF-8 text: a name the host cannot encode fails as its write does,
// before the file is touched.
void write_head(const std::string& path, std::string_view text) {
  utf8::check_encodable(text);
  files::write_file_atomic(path, text);
}

}  // namespace

// Keeps a name to a single path component that cannot climb out of its folder. Only the exact
// names "." and ".." are refused, so "..." or "v1.0" passes.
bool is_valid_ref_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// Tests the text between slashes piece by piece: "refs/heads/main" gives three segments. A
// leading, trailing or doubled slash yields an empty segment, which is refused, so an absolute
// path never passes.
bool is_valid_ref_path(std::string_view ref_path) noexcept {
  if (ref_path.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = ref_path.find('/', start);
    std::string_view segment = ref_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_valid_ref_name(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The lock is built from the member, since the parameter has been moved from by then. This relies
// on root_path_ being declared before lock_.
RefStore::RefStore(std::string root_path)
    : root_path_(std::move(root_path)), lock_(root_path_, ProcessLock::Target::kFolder) {}

void RefStore::create_head(std::string_view text) const {
  const std::string head = paths::join(root_path_, format::kHeadFile);
  // Taken before the existence test, so that no other holder of the lock can create HEAD between
  // the test and the write.
  std::lock_guard<StoreLock> guard(lock_);
  if (!files::exists(head)) write_head(head, text);
}

// Stripping comes first, so the line break that set_head() adds does not end up in the ref path or
// the id. Only one step is followed: the text of the target ref is returned as it stands, even if
// it starts with the symbolic prefix itself.
std::optional<std::string> RefStore::get_head() const {
  std::string text = stripped(files::read_text_strict(paths::join(root_path_, format::kHeadFile)));
  if (pystr::startswith(text, format::kSymbolicPrefix)) {
    return resolve_ref(std::string_view(text).substr(format::kSymbolicPrefix.size()));
  }
  return text;
}

void RefStore::set_head(std::string_view ref_or_sha, bool symbolic) const {
  std::string text;
  if (symbolic) {
    check_path(ref_or_sha);
    text = std::string(format::kSymbolicPrefix) + std::string(ref_or_sha) + "\n";
  } else {
    check_id(ref_or_sha);
    text = std::string(ref_or_sha) + "\n";
  }
  std::lock_guard<StoreLock> guard(lock_);
  write_head(paths::join(root_path_, format::kHeadFile), text);
}

std::optional<std::string> RefStore::resolve_ref(std::string_view ref_path) const {
  check_path(ref_path);
  std::string path = paths::join(root_path_, ref_path);
  std::string text;
  try {
    text = files::read_text_strict(path);
  } catch (const OSError& e) {
    if (e.error_number() == ENOENT || e.error_number() == ENOTDIR) return std::nullopt;
    throw;
  } catch (const UnicodeEncodeError&) {
    // A name the OS cannot hold names no ref, as the host's existence test
    // answers for it; a write under it still fails.
    return std::nullopt;
  }
  return stripped(text);
}

// The id is written without a line break, unlike in HEAD; resolve_ref() strips the text, so it
// reads both forms. A caller already holding lock() may call this, as the lock is re-entrant.
void RefStore::update_ref(std::string_view ref_path, std::string_view sha) const {
  check_path(ref_path);
  check_id(sha);
  std::string path = paths::join(root_path_, ref_path);
  std::lock_guard<StoreLock> guard(lock_);
  files::write_file_atomic_creating_folder(path, sha);
}

// The name needs its own check before it is joined: "a/b" would pass the path check as two valid
// segments and reach a file in a subfolder.
std::optional<std::string> RefStore::get(RefKind kind, std::string_view name) const {
  check_name(name);
  return resolve_ref(std::string(prefix_of(kind)) + std::string(name));
}

void RefStore::set(RefKind kind, std::string_view name, std::string_view sha) const {
  check_name(name);
  update_ref(std::string(prefix_of(kind)) + std::string(name), sha);
}

json::Value RefStore::list(RefKind kind) const {
  json::Value out = json::Value::object();
  std::string_view prefix = prefix_of(kind);
  // Drops the slash that ends the prefix, leaving the folder's own path.
  std::string folder = paths::join(root_path_, prefix.substr(0, prefix.size() - 1));
  if (!files::exists(folder)) return out;
  for (const std::string& name : files::list_dir(folder)) {
    if (files::is_atomic_temp_name(name)) continue;  // left by a crash mid-write
    // Read without the lock, so a ref deleted since the folder was listed comes back as nullopt
    // and is left out.
    std::optional<std::string> sha = get(kind, name);
    if (sha && !sha->empty()) out.as_object().set(name, json::Value(*sha));
  }
  return out;
}

}  // namespace quarrin::history
