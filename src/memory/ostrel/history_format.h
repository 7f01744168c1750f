// On-disk format of the history store: docs/formats/history_objects.md.
//
// Every name and key below reaches disk or the host's answers: on disk, never
// renumber or rename.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarrin::history::format {

// ---- Layout of a store root ----
inline constexpr std::string_view kHeadFile = "HEAD";
inline constexpr std::string_view kObjectsDir = "objects";
inline constexpr std::string_view kRefsDir = "refs";
inline constexpr std::string_view kHeadsDir = "heads";
inline constexpr std::string_view kTagsDir = "tags";
inline constexpr std::string_view kAgentsDir = "agents";

// Ref paths relative to the root: the prefix, then the ref name.
inline constexpr std::string_view kHeadsPrefix = "refs/heads/";
inline constexpr std::string_view kTagsPrefix = "refs/tags/";
inline constexpr std::string_view kAgentsPrefix = "refs/agents/";

// HEAD: "ref: <ref path>\n" (symbolic) or "<commit id>\n" (detached).
inline constexpr std::string_view kSymbolicPrefix = "ref: ";
inline constexpr std::string_view kInitialHead = "ref: refs/heads/main\n";

// ---- Object ids and files ----
inline constexpr size_t kObjectIdLength = 64;  // lowercase hex SHA-256
inline constexpr size_t kFanoutLength = 2;     // objects/<2 hex>/<62 hex>

// ---- Canonical text ----
inline constexpr std::string_view kItemSeparator = ", ";
inline constexpr std::string_view kKeySeparator = ": ";

// ---- Object kinds, written under "type" ----
inline constexpr std::string_view kTypeKey = "type";
inline constexpr std::string_view kTypeBlob = "blob";
inline constexpr std::string_view kTypeTree = "tree";
inline constexpr std::string_view kTypeCommit = "commit";

// ---- Blob map form, in map-form order after "type" ----
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kMemoryType = "memory_type";
inline constexpr std::string_view kImportance = "importance";
inline constexpr std::string_view kTags = "tags";
inline constexpr std::string_view kKeywords = "keywords";
inline constexpr std::string_view kPersons = "persons";
inline constexpr std::string_view kMetadata = "metadata";
inline constexpr std::string_view kCreatedAt = "created_at";

// ---- Tree map form ----
inline constexpr std::string_view kEntries = "entries";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kSha = "sha";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kName = "name";

// The canonical text of a tree is kTreeTextOpen, the entries' canonical texts
// joined by kItemSeparator, then kTreeTextClose ("entries" sorts before "type").
inline constexpr std::string_view kTreeTextOpen = "{\"entries\": [";
inline constexpr std::string_view kTreeTextClose = "], \"type\": \"tree\"}";

// ---- Commit map form, in map-form order after "type" ----
inline constexpr std::string_view kTree = "tree";
inline constexpr std::string_view kParents = "parents";
inline constexpr std::string_view kAuthor = "author";
inline constexpr std::string_view kAgentId = "agent_id";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kStats = "stats";
inline constexpr std::string_view kStatsAdded = "added";
inline constexpr std::string_view kStatsTotal = "total";

// ---- Defaults of fields missing from a stored map ----
inline constexpr std::string_view kDefaultMemoryType = "episodic";
inline constexpr double kDefaultImportance = 0.5;
inline constexpr std::string_view kDefaultAuthor = "system";

// ---- Tree entry cuts, in code points ----
inline constexpr size_t kEntryPathIdDigits = 12;
inline constexpr size_t kEntryNameChars = 30;

}  // namespace quarrin::history::format
