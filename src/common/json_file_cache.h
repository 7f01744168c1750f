// Parsed JSON files kept between calls, each validated by the file's
// identity (device, inode, size, modification time in nanoseconds) at every
// read, so an outside change is always seen and an unchanged file is not
// parsed again. Each kept version is held open (files::FileHold), so no file
// that another process writes in its place can take its inode number and
// pass for it; a version that could not be held is compared byte for byte
// at every read, as a racy one is.
//
// File times advance in clock ticks, so a file rewritten in place within the
// tick of the version kept can keep its identity. Until a kept version is
// older than kRacyWindowNs, it is also compared byte for byte with the file
// (a read and a compare, far cheaper than parsing). A file the cache writes
// itself is settled where the file system allows (files::WrittenFile): its
// identity is then trusted at once, and the next call reads nothing.
//
// Files are read as the host's open(path, encoding="utf-8").read() would
// (strict UTF-8, universal newlines) and parsed as one JSON value, with the
// host's limit on the digits of an int applied as json.loads applies it
// (int_digit_limit.h). A kept value knows its ints too long for the lowest
// limit, so every read (a load-modify-save's take() included) applies the
// limit in force at that call: a file the host's loader refuses is refused
// by each read, and no caller can write it back.
//
// Each value kept has a version number. A list written back by a
// load-modify-save (take() or claim(), then write_list() with origin)
// remembers which of its items are unchanged since the version taken, so a
// reader that derived something per item can redo only the changed ones.
//
// Thread safety: none; the owner serialises calls (the code context store
// calls it under its store lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_hold.h"
#include "common/file_io.h"
#include "common/json_value.h"

namespace quarrin {

class JsonFileCache {
 public:
  explicit JsonFileCache(size_t capacity = 32) : capacity_(capacity) {}
  JsonFileCache(const JsonFileCache&) = delete;
  JsonFileCache& operator=(const JsonFileCache&) = delete;

  // The parsed content of `path`, or nullptr when no file is there.
  // Throws OSError, UnicodeError (not UTF-8), JsonDecodeError, ValueError
  // (an int longer than the host's limit).
  std::shared_ptr<const json::Value> read(const std::string& path);
  // read(), with the version of the value answered (0 when it is not kept).
  std::shared_ptr<const json::Value> read(const std::string& path, uint64_t* version);

  // For the kept versions `from` and `to` of the list at `path`, when every
  // version between them was written by write_list() with origin from the
  // one before: origin[i] = the position item i of `to` had in `from`,
  // unchanged, or -1. nullopt when that is not known.
  std::optional<std::vector<long>> origin_between(const std::string& path, uint64_t from, uint64_t to) const;

  // The parsed content for a caller that changes it and writes it back: moved
  // out of the cache when no reader shares it, else copied. nullopt when no
  // file is there. Throws as read().
  std::optional<json::Value> take(const std::string& path);

  // take() for a value that read() returned for `path` earlier in the same
  // critical section: it is not validated again, since the caller's
  // operation reads the file once. Moved out when no one else shares it.
  json::Value claim(const std::string& path, std::shared_ptr<const json::Value> loaded);

  // Writes `text`, the serialised form of `value`, to `path` atomically and
  // keeps `value` as the file's parsed content. Throws OSError; std::bad_alloc
  // only before the file is written (memory running out once it is written
  // leaves it unkept, and the next read parses it).
  void write(const std::string& path, std::string text, json::Value value);

  // Writes the list `list` to `path` as json.dumps(list, indent=2) and keeps
  // it, like write(). The text of each item is kept too: with `origin`
  // (origin[i] = the position of item i in the version of the file the
  // caller loaded, or -1 for an item that is new or changed), the kept text
  // of every unchanged item is reused instead of being serialised again.
  // Answers the kept list (read() answers the same object while the file is
  // unchanged).
  // REQUIRES: list is an array; origin, when given, has one entry per item.
  // Throws OSError, and what the JSON writer throws; std::bad_alloc as
  // write() does.
  std::shared_ptr<const json::Value> write_list(const std::string& path, json::Value list,
                                                const std::vector<long>* origin = nullptr);
  // write_list() for a dict, written as json.dumps(map, indent=2): its
  // members are its items (origin[i] for the i-th member in map order), so a
  // map grown by members added at its end serialises only those.
  // REQUIRES: map is an object; origin, when given, has one entry per member.
  std::shared_ptr<const json::Value> write_map(const std::string& path, json::Value map,
                                               const std::vector<long>* origin = nullptr);

  // Drops what is kept for `path` (after moving or removing the file).
  void forget(const std::string& path);
  // Drops what is kept for every file below the folder `folder` (after
  // removing the folder), the files of its subfolders too.
  void forget_folder(std::string_view folder);
  void clear() {
    entries_.clear();
    item_texts_.clear();
    taken_.clear();
    changes_.clear();
  }

 private:
  static constexpr int64_t kRacyWindowNs = 100'000'000;

  struct Entry {
    files::FileIdentity identity;
    // The version read or written, held while it is kept; its identity is
    // trusted alone only while held.
    files::FileHold hold;
    std::shared_ptr<json::Value> value;
    // The file's bytes while the entry is racy (too young to trust its
    // identity alone); empty once it is trusted. A list write_list() wrote
    // keeps no copy of its bytes here: its item texts (item_texts_) are
    // what the file is compared with.
    std::string bytes;
    bool bytes_in_items = false;
    bool racy = true;
    uint64_t version = 0;
    // The digit counts of the value's ints longer than the lowest limit,
    // in document order (almost always none).
    std::vector<size_t> long_ints;
  };
  void remember(const std::string& path, const files::FileIdentity& identity,
                std::shared_ptr<json::Value> value, std::string bytes, std::vector<size_t> long_ints,
                bool bytes_in_items = false, bool settled = false);
  // Whether the file at `path` still holds what `entry` was made from,
  // compared piece by piece as it is read, never copied whole.
  bool holds_kept_bytes(const std::string& path, const Entry& entry) const;
  std::shared_ptr<const json::Value> parse_fresh(const std::string& path, const files::FileIdentity& id,
                                                 std::string bytes);
  // When `bytes`, the file at `path` with identity `id`, is the list that
  // write_list() last wrote there with items dropped from its front (at most
  // kMaxDroppedFromFront) and items appended (another process's load-modify-
  // save of it), the kept list brought up to date with only the new items
  // parsed, and kept; else null, nothing changed.
  std::shared_ptr<const json::Value> follow_appends(const std::string& path, const files::FileIdentity& id,
                                                    const std::string& bytes);
  static constexpr size_t kMaxDroppedFromFront = 64;

  // The item texts of a list file as write_list() last wrote it.
  // The item texts of a list or map file as write_list() or write_map()
  // last wrote it.
  struct ItemTexts {
    files::FileIdentity identity;
    std::vector<std::string> items;
    bool map = false;
    // The items holding ints longer than the lowest limit, by position,
    // with those ints' digit counts.
    std::vector<std::pair<size_t, std::vector<size_t>>> long_ints;
  };
  std::shared_ptr<const json::Value> write_items(const std::string& path, json::Value value,
                                                 const std::vector<long>* origin);
  // Runs keep(), which keeps what was just written to `path`; when memory
  // runs out there, keeps nothing of `path` instead (never throws that).
  template <class Keep>
  void keep_written(Keep&& keep, const std::string& path);

  // One write_list() with origin: version `to` from version `from`.
  struct Change {
    uint64_t from;
    uint64_t to;
    std::vector<long> origin;
  };
  static constexpr size_t kChangesKept = 8;

  size_t capacity_;
  uint64_t next_version_ = 1;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, ItemTexts> item_texts_;
  // The version that take() or claim() last handed out for a path, until
  // it is written back or the path is kept anew.
  std::unordered_map<std::string, uint64_t> taken_;
  // The latest changes of each list, oldest first.
  std::unordered_map<std::string, std::vector<Change>> changes_;
};

}  // namespace quarrin
