// The files of a code storage root: names, keys and fixed texts.
// The layout and every file's form are described in docs/formats/code_store.md.
//
// Every name and key below reaches disk or a caller's answer: on disk, never
// rename.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarrin::code::format {

// Root layout.
inline constexpr std::string_view kDefaultRoot = "./.nimbrel_coding";
inline constexpr std::string_view kAgentsDir = "agents";
inline constexpr std::string_view kIndexDir = "index";
inline constexpr std::string_view kChunksFile = "chunks.json";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kGlobalIndexFile = "global_index.json";
inline constexpr std::string_view kJsonSuffix = ".json";
// The initial registry: compact, the only file not in the two-space layout.
inline constexpr std::string_view kEmptyRegistryText = "{}";

// Agent files (data types).
inline constexpr std::string_view kFileContexts = "file_contexts";
inline constexpr std::string_view kCodingSessions = "coding_sessions";
inline constexpr std::string_view kSettings = "settings";

// config.json, written when missing; only the threshold is ever read.
inline constexpr std::string_view kConfigVersionKey = "version";
inline constexpr std::string_view kConfigVersion = "1.0.0";
inline constexpr std::string_view kCreatedAtKey = "created_at";
inline constexpr std::string_view kStaleDaysKey = "stale_days_threshold";
inline constexpr std::string_view kConfigModuleKey = "module";
inline constexpr std::string_view kConfigModule = "nimbrel_coding";
inline constexpr int64_t kStaleDaysThreshold = 30;

// Most sessions kept per agent.
inline constexpr size_t kMaxSessions = 100;

// FileContext keys, in the order a new context is written.
namespace ctx {
inline constexpr std::string_view kFilePath = "file_path";
inline constexpr std::string_view kFileName = "file_name";
inline constexpr std::string_view kCompactSkeleton = "compact_skeleton";
inline constexpr std::string_view kChunks = "chunks";
inline constexpr std::string_view kLanguage = "language";
inline constexpr std::string_view kAgentId = "agent_id";
inline constexpr std::string_view kSessionId = "session_id";
inline constexpr std::string_view kLastAccessedAt = "last_accessed_at";
inline constexpr std::string_view kTokenEstimate = "token_estimate";
inline constexpr std::string_view kFileModifiedAt = "file_modified_at";
inline constexpr std::string_view kContentHash = "content_hash";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kCreatedAt = "created_at";
inline constexpr std::string_view kAccessCount = "access_count";
// Keys of a context stored from its content (store_file_context).
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kKeywords = "keywords";
inline constexpr std::string_view kContentSummary = "content_summary";
inline constexpr std::string_view kLineCount = "line_count";
inline constexpr std::string_view kSizeBytes = "size_bytes";
}  // namespace ctx

// Chunk map keys the store reads.
namespace chunk {
inline constexpr std::string_view kHashId = "hash_id";
inline constexpr std::string_view kVector = "vector";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kStartLine = "start_line";
inline constexpr std::string_view kEndLine = "end_line";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kKeywords = "keywords";
inline constexpr std::string_view kTokenCount = "token_count";
}  // namespace chunk

// CodingSession keys, in the order a new session is written.
namespace session {
inline constexpr std::string_view kSessionId = "session_id";
inline constexpr std::string_view kAgentId = "agent_id";
inline constexpr std::string_view kFilesStored = "files_stored";
inline constexpr std::string_view kFilesRetrieved = "files_retrieved";
inline constexpr std::string_view kTokensStored = "tokens_stored";
inline constexpr std::string_view kTokensRetrieved = "tokens_retrieved";
inline constexpr std::string_view kCacheHits = "cache_hits";
inline constexpr std::string_view kCacheMisses = "cache_misses";
inline constexpr std::string_view kStartedAt = "started_at";
inline constexpr std::string_view kEndedAt = "ended_at";
}  // namespace session

// Freshness verdicts.
inline constexpr std::string_view kFresh = "fresh";
inline constexpr std::string_view kStale = "stale";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kUnknown = "unknown";

// Answer texts.
inline constexpr std::string_view kStoredMessage = "File chunks stored. Count: ";
inline constexpr std::string_view kMissMessage = "File not found in coding context cache.";
inline constexpr std::string_view kHitMessage = "Code Mem retrieved. Status: ";
inline constexpr std::string_view kCacheHit = "cache_hit";
inline constexpr std::string_view kCacheMiss = "cache_miss";
inline constexpr std::string_view kStaleAdvice = " file(s) are stale \u2014 consider running delta_update";
inline constexpr std::string_view kMissingAdvice = " file(s) missing from disk \u2014 consider remove_index";
inline constexpr std::string_view kNoHitsAdvice =
    "No cache hits recorded yet \u2014 use summarize_context instead of view_file";

// The import expression of the code-structure queries.
inline constexpr std::string_view kImportPattern =
    R"((?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+)))";

}  // namespace quarrin::code::format
