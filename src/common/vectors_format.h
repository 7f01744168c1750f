// Constants of the vector files (agents/<folder>/vectors.json). The format
// is described in docs/formats/vectors.md; vectors_codec.h reads and writes
// it.
#pragma once

#include <string_view>

namespace quarrin::vectors::format {

// The file in each agent folder. On disk: never rename.
inline constexpr std::string_view kFileName = "vectors.json";

// The empty hidden file in the storage root that processes sharing the root
// lock while they load and save an agent's vector file (process_lock.h).
// On disk: never rename.
inline constexpr std::string_view kLockFileName = ".vectors.lock";

// Between members and between array items, and after a member's name.
// On disk: never change.
inline constexpr std::string_view kItemSeparator = ", ";
inline constexpr std::string_view kKeySeparator = ": ";

}  // namespace quarrin::vectors::format
