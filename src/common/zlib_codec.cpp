/*
 * Turns bytes into a zlib stream and back through zlib's streaming interface, so input and output
 * may exceed its 32-bit counters. Both directions share one pattern: InputFeeder hands over a
 * piece of input, and an inner loop calls zlib until it leaves output room unused, with
 * arrange_output enlarging the string as it fills. Failures end the stream first, then become a
 * ValueError through throw_zlib, or std::bad_alloc when zlib runs out of memory.
 */
#include "common/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "common/errors.h"

namespace quarrin::codec {
namespace {

static_assert(kDefaultCompression == Z_DEFAULT_COMPRESSION);

// The host's zlib.error text: "Error <code> <while ...>: <reason>".
[[noreturn]] void throw_zlib(const z_stream& zs, int err, const char* action) {
  const char* reason = nullptr;
  if (err == Z_VERSION_ERROR) reason = "library version mismatch";
  // zlib's own message wins over the fallback texts below; a code with neither gives a text that
  // ends after the action.
  if (!reason) reason = zs.msg;
  if (!reason) {
    switch (err) {
      case Z_BUF_ERROR:
        reason = "incomplete or truncated stream";
        break;
      case Z_STREAM_ERROR:
        reason = "inconsistent stream state";
        break;
      case Z_DATA_ERROR:
        reason = "invalid input data";
        break;
    }
  }
  std::string text = "Error " + std::to_string(err) + " " + action;
  if (reason) text += ": " + std::string(reason).substr(0, 200);
  throw ValueError(text);
}

// Feeds `data` to the stream in pieces that fit zlib's 32-bit counters.
struct InputFeeder {
  std::string_view rest;
  // Call only once the previous piece is used up, since it overwrites next_in. With a 64-bit
  // size_t, 5 GiB goes in as 4294967295 bytes, then 1073741825.
  void arrange(z_stream& zs) {
    size_t take = std::min<size_t>(rest.size(), UINT_MAX);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
    zs.avail_in = static_cast<uInt>(take);
    rest.remove_prefix(take);
  }
};

// Grows `out` so the stream has free room after its `used` bytes.
void arrange_output(z_stream& zs, std::string& out, size_t used) {
  if (used == out.size()) out.resize(std::max<size_t>(out.size() * 2, 16384));
  size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
  zs.avail_out = static_cast<uInt>(room);
}

}  // namespace

std::string zlib_compress(std::string_view data, int level) {
  z_stream zs{};
  int err = deflateInit(&zs, level);
  if (err == Z_MEM_ERROR) throw std::bad_alloc();
  if (err == Z_STREAM_ERROR) throw ValueError("Bad compression level");
  if (err != Z_OK) {
    deflateEnd(&zs);
    throw_zlib(zs, err, "while compressing data");
  }
  std::string out;
  // Only a first guess, capped at 1 GiB; arrange_output doubles it if the stream needs more.
  out.resize(std::min<size_t>(deflateBound(&zs, data.size() > ULONG_MAX ? ULONG_MAX : data.size()),
                              size_t{1} << 30));
  size_t used = 0;
  InputFeeder in{data};
  int flush;
  do {
    in.arrange(zs);
    // Z_FINISH goes only with the last piece. Empty data gets it on the first pass, so it still
    // yields a complete stream.
    flush = in.rest.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      arrange_output(zs, out, used);
      uInt room = zs.avail_out;
      err = deflate(&zs, flush);
      used += room - zs.avail_out;
      if (err == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        throw_zlib(zs, err, "while compressing data");
      }
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  out.resize(used);
  return out;
}

std::string zlib_decompress(std::string_view data) {
  z_stream zs{};
  InputFeeder in{data};
  in.arrange(zs);
  int err = inflateInit(&zs);
  if (err == Z_MEM_ERROR) throw std::bad_alloc();
  if (err != Z_OK) {
    inflateEnd(&zs);
    throw_zlib(zs, err, "while preparing to decompress data");
  }
  std::string out;
  out.resize(std::max<size_t>(data.size() * 2, 16384));
  size_t used = 0;
  bool first = true;
  do {
    // The first piece was arranged before inflateInit; arranging again here would skip it.
    if (!first) in.arrange(zs);
    first = false;
    int flush = in.rest.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      arrange_output(zs, out, used);
      uInt room = zs.avail_out;
      err = inflate(&zs, flush);
      used += room - zs.avail_out;
      switch (err) {
        case Z_OK:
        // Not fatal yet: it may only mean that this call could make no progress. If the input runs
        // out before Z_STREAM_END, the check after the loops throws.
        case Z_BUF_ERROR:
        case Z_STREAM_END:
          break;
        case Z_MEM_ERROR:
          inflateEnd(&zs);
          throw std::bad_alloc();
        default:
          inflateEnd(&zs);
          throw_zlib(zs, err, "while decompressing data");
      }
    } while (zs.avail_out == 0);
  } while (err != Z_STREAM_END && !in.rest.empty());
  if (err != Z_STREAM_END) {
    inflateEnd(&zs);
    throw_zlib(zs, err, "while decompressing data");
  }
  inflateEnd(&zs);
  out.resize(used);
  return out;
}

}  // namespace quarrin::codec
