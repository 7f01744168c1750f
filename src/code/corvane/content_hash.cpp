#include "code/corvane/content_hash.h"

#include "code/corvane/code_store_format.h"
#include "common/file_io.h"
#include "common/ids.h"

namespace quarrin::code {

namespace {

constexpr size_t kDigestFlush = 1 << 16;

}  // namespace

TextHashStream::TextHashStream() { out_.reserve(kDigestFlush + 8); }

TextHashStream::~TextHashStream() = default;

void TextHashStream::flush_out() {
  if (!out_.empty()) {
    sha_.update(out_);
    out_.clear();
  }
}

void TextHashStream::feed(std::string_view bytes) {
  decoder_.feed(bytes, out_);
  if (out_.size() >= kDigestFlush) flush_out();
}

std::string TextHashStream::finish() {
  decoder_.finish(out_);
  flush_out();
  return sha_.hex_digest();
}

ContentHash content_hash(const std::string& path, size_t buffer_size) {
  TextHashStream stream;
  switch (files::read_regular_file_in_pieces(path, buffer_size,
                                             [&](std::string_view piece) { stream.feed(piece); })) {
    case files::PieceRead::kMissing:
      return {HashOutcome::kMissing, {}};
    case files::PieceRead::kFailed:
      return {HashOutcome::kFailed, {}};
    case files::PieceRead::kOk:
      break;
  }
  return {HashOutcome::kOk, stream.finish()};
}

std::string_view freshness(const std::string& path, std::string_view stored_hash, bool has_stored_hash) {
  ContentHash hash = content_hash(path);
  switch (hash.outcome) {
    case HashOutcome::kMissing:
      return format::kMissing;
    case HashOutcome::kFailed:
      return format::kUnknown;
    case HashOutcome::kOk:
      break;
  }
  if (has_stored_hash && !stored_hash.empty() && hash.hex == stored_hash) return format::kFresh;
  return format::kStale;
}

}  // namespace quarrin::code
