// Lexical path operations with the host's own results: posixpath.normpath,
// os.path.splitext / basename / dirname / join, and pathlib's str() and
// absolute(). Paths are byte strings ("/" is the only separator); none of
// these touch the file system except current_dir() and the one-argument
// absolute().
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrin::paths {

// posixpath.normpath(path): "" becomes "."; a path starting with exactly two
// "/" keeps both, one or three and more become one; empty and "." segments
// are dropped; ".." removes the segment before it when that is a name, is
// dropped right after the root and stays otherwise. Idempotent.
std::string normalize_path(std::string_view path);

// Whether normalize_path(path) is certainly `path` itself, told without
// building it: at most one leading "/", and every segment after it neither
// empty, "." nor "..". A path it refuses (such as "../a" or "//a") may
// still be normal: normalize it to know.
bool is_plainly_normal(std::string_view path);

// os.path.splitext(path): (root, ext) with root + ext == path. The extension
// starts at the last "." of the last segment, unless every character before
// that "." in the segment is a "." too (".bashrc", "..x" have none).
std::pair<std::string, std::string> splitext(std::string_view path);

// os.path.basename(path): everything after the last "/".
std::string basename(std::string_view path);

// os.path.dirname(path): everything before the last "/", with trailing "/"
// removed unless it is made only of "/".
std::string dirname(std::string_view path);

// os.path.join(first, rest...): a part starting with "/" discards everything
// before it; parts are otherwise joined with one "/" unless the text so far
// is empty or already ends in "/".
std::string join(std::string_view first, std::string_view second);
std::string join(std::string_view first, std::initializer_list<std::string_view> rest);
std::string join_parts(std::string_view first, const std::vector<std::string>& rest);

// True when `name` is one plain entry name inside a folder: not empty, not
// "." or "..", and free of "/" and NUL, so joining it under a folder can
// never reach outside that folder.
bool is_plain_name(std::string_view name);

// True when `path` starts with "/" (posixpath.isabs).
bool is_absolute(std::string_view path);

// str(pathlib.PurePosixPath(path)): the root ("//" for exactly two leading
// "/", else "/" when the path starts with "/"), then the segments other than
// "" and "." joined by "/"; "." when nothing remains. ".." is kept.
std::string pure_path_str(std::string_view path);

// str(pathlib.Path(path).absolute()) with `cwd` as the working directory:
// a relative path is joined under `cwd`; then pure_path_str(). No ".."
// resolution, no symlink look-up.
std::string absolute(std::string_view path, std::string_view cwd);

// The same with the process's working directory.
// Throws OSError (errno, no file name) when the working directory is gone.
std::string absolute(std::string_view path);

// os.getcwd(). Throws OSError (errno, no file name), for example
// FileNotFoundError when the working directory was removed.
std::string current_dir();

}  // namespace quarrin::paths
