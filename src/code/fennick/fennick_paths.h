// The names of the code folder view's virtual tree and the fixed texts of
// its answers. Callers see every one of them: never rename.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarrin::code::view_paths {

// Top folders, in the root listing's order.
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kSessions = "sessions";
inline constexpr std::string_view kSnapshots = "snapshots";
inline constexpr std::string_view kStats = "stats";

inline constexpr std::string_view kOtherLanguage = "other";     // a context without a language
inline constexpr std::string_view kEmptyFolder = "(empty)";     // files/ of an agent with no context
inline constexpr std::string_view kUnknown = "unknown";         // a missing id or name
inline constexpr std::string_view kSessionPrefix = "session_";
inline constexpr std::string_view kJson = ".json";
inline constexpr std::string_view kNoHistory = "(no .nimbrel initialized)";
inline constexpr std::string_view kDefaultMessage = "snapshot";  // a commit without a message
inline constexpr std::string_view kOverviewFile = "overview.json";
inline constexpr std::string_view kTokenSavingsFile = "token_savings.json";
inline constexpr std::string_view kOverviewWord = "overview";
inline constexpr std::string_view kTokenSavingsWord = "token_savings";

// Reads and writes.
inline constexpr std::string_view kTextType = "text";       // a cached file without a language
inline constexpr std::string_view kJsonType = "json";
inline constexpr std::string_view kVirtualRoot = "virtual";  // default path of a written file

// Snapshots.
inline constexpr std::string_view kSnapshotMessage = "Coding context snapshot";
inline constexpr std::string_view kSnapshotMemoryType = "coding_context";
inline constexpr double kSnapshotImportance = 0.7;
inline constexpr std::string_view kAuthorPrefix = "agent:";
// The newest commits the snapshots folder lists, and that a short id is
// resolved among.
inline constexpr int64_t kSnapshotsListed = 20;

}  // namespace quarrin::code::view_paths
