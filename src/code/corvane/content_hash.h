// Content hash of a source file and the freshness verdict built on it.
//
// The content hash is the lowercase hex SHA-256 of the file's text as the
// host reads it with open(path, encoding="utf-8", errors="replace"): every
// maximal invalid UTF-8 subpart becomes U+FFFD, CR LF and lone CR become LF,
// a byte-order mark stays. The file is hashed as a stream, never held whole.
//
// Only regular files (symbolic links followed) are opened: a FIFO, a socket
// or a device would block or never end, so they count as unreadable.
//
// Thread safety: free functions without shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ids.h"

namespace quarrin::code {

// Incremental form of the content hash: feed the file's bytes in pieces of
// any size, then finish once. Pieces may split a UTF-8 sequence or a CR LF.
class TextHashStream {
 public:
  TextHashStream();
  ~TextHashStream();
  TextHashStream(const TextHashStream&) = delete;
  TextHashStream& operator=(const TextHashStream&) = delete;

  void feed(std::string_view bytes);
  // The hex digest of everything fed. The stream is spent afterwards.
  std::string finish();

 private:
  void emit(std::string_view bytes);
  void flush_out();

  ids::Sha256 sha_;
  std::string pending_;      // bytes of an incomplete UTF-8 sequence
  bool after_cr_ = false;    // the last character emitted was a translated CR
  std::string out_;          // translated text waiting for the digest
};

enum class HashOutcome {
  kOk,       // hex holds the digest
  kMissing,  // nothing exists at the path (or its existence cannot be told)
  kFailed,   // something exists but is not a readable regular file
};

struct ContentHash {
  HashOutcome outcome;
  std::string hex;
};

// Hashes the file at `path` (relative paths count from the working
// directory). Never throws for file-system conditions.
ContentHash content_hash(const std::string& path, size_t buffer_size = 1 << 16);

// Freshness of a stored context for `path`: "missing", "unknown", or
// "fresh"/"stale" by comparing with `stored_hash` (an absent or empty stored
// hash is never fresh).
std::string_view freshness(const std::string& path, std::string_view stored_hash, bool has_stored_hash);

}  // namespace quarrin::code
