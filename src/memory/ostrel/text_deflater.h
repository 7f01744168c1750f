// An open zlib stream over a growing text: append() feeds more text,
// finish_with() gives the complete zlib stream of everything appended plus a
// closing tail without ending the open stream, so the text can grow further.
//
// zlib's output does not depend on how its input is split between calls
// without a flush, so finish_with(tail) is byte for byte
// codec::zlib_compress(all appended text + tail) at the default level, the
// host's zlib.compress. A commit uses it to compress only the new entries of
// a tree whose earlier entries were compressed by the commit before.
//
// Thread safety: none; one owner at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quarrin::history {

class TextDeflater {
 public:
  // An empty stream at zlib's default level (6). Throws std::bad_alloc.
  TextDeflater();
  ~TextDeflater();
  TextDeflater(TextDeflater&& other) noexcept;
  TextDeflater& operator=(TextDeflater&& other) noexcept;
  TextDeflater(const TextDeflater&) = delete;
  TextDeflater& operator=(const TextDeflater&) = delete;

  // Feeds `text`. Throws ValueError on a zlib failure (never expected),
  // std::bad_alloc. After a throw the stream no longer stands for the text
  // appended (zlib may have taken input whose output was lost): its owner
  // drops it.
  void append(std::string_view text);

  // The whole zlib stream of the text appended so far followed by `tail`.
  // Leaves this stream open and unchanged. Throws ValueError, std::bad_alloc.
  std::string finish_with(std::string_view tail) const;

  // finish_with(tail) in two pieces, so a large stream is written out
  // without being copied: produced() (the bytes the stream has given so
  // far, valid until the next append) and then finish_tail(tail).
  std::string_view produced() const;
  std::string finish_tail(std::string_view tail) const;

  // Bytes of text appended so far.
  size_t text_size() const { return text_size_; }

  struct Stream;  // a z_stream with its block cache (text_deflater.cpp)

 private:
  std::unique_ptr<Stream> stream_;
  size_t text_size_ = 0;
};

// codec::zlib_compress(data) at the default level, byte for byte, through a
// stream kept per thread and reset between calls, so a small object does not
// pay for setting up the compressor's 270 KB state each time.
// Throws ValueError on a zlib failure, std::bad_alloc.
std::string compress_with_reused_stream(std::string_view data);

}  // namespace quarrin::history
