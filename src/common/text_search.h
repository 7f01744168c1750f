// Substring search in time linear in the text, so a long query or record
// never makes a search quadratic. std::string_view::find compares the needle
// at every place its first byte occurs, which costs up to the text's length
// times the needle's: it serves short needles (where it is quickest), and
// glibc's memmem (two-way) long ones.
#pragma once

#include <string.h>

#include <cstddef>
#include <string_view>

namespace quarrin::text {

// Needles up to this many bytes are searched by std::string_view::find.
inline constexpr size_t kShortNeedle = 64;

// The byte offset of the first `needle` in `haystack` at or after `from`,
// or npos.
inline size_t find(std::string_view haystack, std::string_view needle, size_t from = 0) noexcept {
  if (needle.size() <= kShortNeedle || from >= haystack.size()) return haystack.find(needle, from);
  const void* at = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - haystack.data());
}

// `needle in haystack`, as the host's str test ("" is in everything).
inline bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return find(haystack, needle) != std::string_view::npos;
}

}  // namespace quarrin::text
