#include "code/corvane/content_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "common/ids.h"

namespace quarrin::code {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr size_t kDigestFlush = 1 << 16;

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte, as the host's
// UTF-8 decoder checks it (no overlongs, no surrogates, nothing above
// U+10FFFF). Returns the sequence length, or 0 for an invalid lead byte.
inline int lead_info(unsigned char c, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) *lo = 0xA0;
    if (c == 0xED) *hi = 0x9F;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) *lo = 0x90;
    if (c == 0xF4) *hi = 0x8F;
    return 4;
  }
  return 0;
}

}  // namespace

TextHashStream::TextHashStream() { out_.reserve(kDigestFlush + 8); }

TextHashStream::~TextHashStream() = default;

void TextHashStream::flush_out() {
  if (!out_.empty()) {
    sha_.update(out_);
    out_.clear();
  }
}

// Appends decoded text, translating CR LF and lone CR to LF. A decoded
// character is never split across calls.
void TextHashStream::emit(std::string_view text) {
  for (char ch : text) {
    if (ch == '\r') {
      out_.push_back('\n');
      after_cr_ = true;
    } else if (ch == '\n' && after_cr_) {
      after_cr_ = false;
    } else {
      out_.push_back(ch);
      after_cr_ = false;
    }
  }
  if (out_.size() >= kDigestFlush) flush_out();
}

void TextHashStream::feed(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_;
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  size_t run = 0;  // start of the current run of valid text
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    unsigned char lo, hi;
    int len = lead_info(c, &lo, &hi);
    if (len == 0) {
      emit(bytes.substr(run, i - run));
      emit(kReplacement);
      ++i;
      run = i;
      continue;
    }
    // Walk the continuation bytes; k counts the valid bytes so far.
    int k = 1;
    bool truncated = false;
    while (k < len) {
      if (i + k >= n) {
        truncated = true;
        break;
      }
      unsigned char b = p[i + k];
      bool ok = (k == 1) ? (b >= lo && b <= hi) : is_cont(b);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      i += len;
      continue;
    }
    emit(bytes.substr(run, i - run));
    if (truncated) {
      // A valid prefix cut by the end of this piece: keep it for the next.
      pending_.assign(bytes.substr(i));
      return;
    }
    emit(kReplacement);  // the maximal invalid subpart is one character
    i += k;
    run = i;
  }
  emit(bytes.substr(run, n - run));
}

std::string TextHashStream::finish() {
  if (!pending_.empty()) {
    // A sequence cut by the end of the file decodes as one replacement.
    pending_.clear();
    emit(kReplacement);
  }
  flush_out();
  return sha_.hex_digest();
}

ContentHash content_hash(const std::string& path, size_t buffer_size) {
  if (path.find('\0') != std::string::npos) return {HashOutcome::kMissing, {}};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {HashOutcome::kMissing, {}};
  if (!S_ISREG(st.st_mode)) return {HashOutcome::kFailed, {}};
  // O_NONBLOCK: should the path turn into a FIFO after the check, opening
  // it must not wait for a writer; fstat below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {HashOutcome::kFailed, {}};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {HashOutcome::kFailed, {}};
  if (buffer_size == 0) buffer_size = 1;
  std::vector<char> buffer(buffer_size);
  TextHashStream stream;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {HashOutcome::kFailed, {}};
    }
    if (got == 0) break;
    stream.feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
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
