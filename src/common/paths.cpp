/*
 * Cuts a path at "/" and rebuilds it from the pieces worth keeping. normalize_path and
 * pure_path_str share one pipeline: root_length says how many leading slashes survive,
 * for_each_segment feeds a filter, and join_segments writes the result; they differ only in how
 * the filter treats "..". The kept segments are views into the caller's text, which must stay
 * alive until join_segments has copied them. Both absolute() forms end in pure_path_str, after
 * join has put a relative path under its base.
 */
#include "common/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/errors.h"
#include "common/fs_encoding.h"
#include "common/utf8.h"

namespace quarrin::paths {
namespace {

// Number of "/" that form the root: 2 for exactly two leading "/", 1 for one
// or three and more, 0 for a relative path. posixpath and pathlib agree here.
size_t root_length(std::string_view path) {
  size_t n = 0;
  while (n < path.size() && path[n] == '/') ++n;
  if (n == 0) return 0;
  return n == 2 ? 2 : 1;
}

// Calls fn(segment) for each "/"-separated segment of `rest`, empty ones too.
template <typename Fn>
void for_each_segment(std::string_view rest, Fn&& fn) {
  // An empty segment is reported too, so callers must filter: "/a//b" gives "", "a", "", "b", and
  // an empty `rest` still gives one call with "".
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) {
      fn(rest.substr(start));
      return;
    }
    fn(rest.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string join_segments(size_t root, const std::vector<std::string_view>& segments) {
  size_t total = root;
  // Counts one "/" per segment, one more than is written, so the appends below never outgrow the
  // reserve.
  for (auto s : segments) total += s.size() + 1;
  std::string out;
  out.reserve(total);
  out.append(root, '/');
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('/');
    out.append(segments[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  size_t root = root_length(path);
  std::vector<std::string_view> kept;
  // `kept` works as a stack. For "a/b/../../..", "a" and "b" are pushed and popped again, and the
  // last ".." finds the stack empty with no root, so it is pushed and the result is "..". A ".."
  // already kept must not be popped by the next one, or "../.." would shrink to ".".
  for_each_segment(path, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg != "..") {
      kept.push_back(seg);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (root == 0) {
      kept.push_back(seg);  // a leading ".." of a relative path stays
    }
    // else: ".." right after the root is the root itself
  });
  return join_segments(root, kept);
}

bool is_plainly_normal(std::string_view path) {
  // Only one slash is taken off, so "//a" leaves "/a", whose empty first segment is refused below.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return false;  // "" and "/" are left to normalize_path
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::pair<std::string, std::string> splitext(std::string_view path) {
  size_t sep = path.rfind('/');
  size_t dot = path.rfind('.');
  size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    // One character other than "." before the last dot is enough: "a.tar.gz" splits into "a.tar"
    // and ".gz". In "dir.d/.rc" the name starts at the dot itself, so the loop never runs and the
    // extension is empty.
    for (size_t i = name_start; i < dot; ++i) {
      if (path[i] != '.') {
        return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
      }
    }
  }
  return {std::string(path), std::string()};
}

std::string basename(std::string_view path) {
  size_t sep = path.rfind('/');
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length keeps the NUL in the set; a view made from the bare literal would stop
  // before it.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string dirname(std::string_view path) {
  size_t sep = path.rfind('/');
  if (sep == std::string_view::npos) return std::string();
  // The slash stays in `head` so that a root can be told from a folder: "/b" gives "/", while
  // "//a//b" gives "//a//" and is trimmed to "//a".
  std::string_view head = path.substr(0, sep + 1);
  if (head.find_first_not_of('/') != std::string_view::npos) {
    while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  }
  return std::string(head);
}

namespace {

// An empty part still adds a separator after a name: "a" joined with "" gives "a/".
template <typename Parts>
std::string join_any(std::string_view first, const Parts& rest) {
  std::string out(first);
  for (std::string_view part : rest) {
    if (!part.empty() && part.front() == '/') {
      out.assign(part);
    } else if (out.empty() || out.back() == '/') {
      out.append(part);
    } else {
      out.push_back('/');
      out.append(part);
    }
  }
  return out;
}

}  // namespace

std::string join(std::string_view first, std::string_view second) {
  return join_any(first, std::initializer_list<std::string_view>{second});
}

std::string join(std::string_view first, std::initializer_list<std::string_view> rest) {
  return join_any(first, rest);
}

std::string join_parts(std::string_view first, const std::vector<std::string>& rest) {
  return join_any(first, rest);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string pure_path_str(std::string_view path) {
  size_t root = root_length(path);
  std::vector<std::string_view> kept;
  for_each_segment(path, [&](std::string_view seg) {
    if (!seg.empty() && seg != ".") kept.push_back(seg);
  });
  return join_segments(root, kept);
}

std::string absolute(std::string_view path, std::string_view cwd) {
  if (is_absolute(path)) return pure_path_str(path);
  return pure_path_str(join(cwd, path));
}

std::string absolute(std::string_view path) {
  // Tested before current_dir() is called, so an absolute path still resolves when the working
  // directory is gone.
  if (is_absolute(path)) return pure_path_str(path);
  return absolute(path, current_dir());
}

std::string current_dir() {
  std::string buf(256, '\0');
  while (true) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      // Cuts the buffer at the terminating NUL, so its unused tail does not reach decode.
      buf.resize(std::char_traits<char>::length(buf.data()));
      // As os.getcwd() gives it: the engine's form of a path.
      return fs_encoding::decode(buf);
    }
    // ERANGE means the buffer was too small, so it doubles (256, 512, 1024) and the call is
    // repeated; any other error is final.
    if (errno != ERANGE) throw OSError(errno, "");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace quarrin::paths
