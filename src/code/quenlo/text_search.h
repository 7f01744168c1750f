// Substring tests in time linear in the text (glibc's two-way memmem), so
// a long question or chunk never makes a search quadratic.
#pragma once

#include <string.h>

#include <string_view>

namespace quarrin::code::quenlo {

// `needle in haystack`, as the host's str test ("" is in everything).
inline bool contains(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace quarrin::code::quenlo
