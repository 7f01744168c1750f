// Code snapshots in the view's memory DAG, their history and diffs, and the
// view's statistics.
#include <mutex>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/fennick/fennick.h"
#include "code/fennick/fennick_paths.h"
#include "code/fennick/stored_values.h"
#include "common/record.h"
#include "common/errors.h"
#include "common/json_writer.h"

namespace quarrin::code {

namespace {

// Caps the log that get_stats counts, so a longer history is reported as 100 snapshots.
constexpr int64_t kSnapshotsCounted = 100;

// One staged memory of a snapshot, built before the DAG is touched.
struct SnapshotMemory {
  std::string content;
  history::MemoryFields fields;
};

// The memory of one file context: its metadata as one JSON line (seven keys
// in a fixed order, stored kinds kept), its keywords as tags.
SnapshotMemory snapshot_memory(const json::Value& context) {
  namespace fc = format::ctx;
  const json::Value empty_text{std::string()};
  const json::Value zero{int64_t{0}};
  json::Value entry = record::new_map();
  // The content text is not among the keys: a snapshot records which files the agent had, with
  // their hashes and sizes, but not what was in them. Absent keys become empty text or 0.
  record::set(entry, fc::kFilePath, record::get_or(context, fc::kFilePath, empty_text));
  record::set(entry, fc::kFileName, record::get_or(context, fc::kFileName, empty_text));
  record::set(entry, fc::kContentHash, record::get_or(context, fc::kContentHash, empty_text));
  record::set(entry, fc::kLanguage, record::get_or(context, fc::kLanguage, empty_text));
  record::set(entry, fc::kLineCount, record::get_or(context, fc::kLineCount, zero));
  record::set(entry, fc::kSizeBytes, record::get_or(context, fc::kSizeBytes, zero));
  record::set(entry, fc::kTokenEstimate, record::get_or(context, fc::kTokenEstimate, zero));

  SnapshotMemory memory;
  memory.content = json::dump_line(entry);
  memory.fields.memory_type = std::string(view_paths::kSnapshotMemoryType);
  memory.fields.importance = view_paths::kSnapshotImportance;
  // Absent or null keywords mean no tags. Another kind throws, and commit_snapshot turns that into
  // nullopt for the whole snapshot, so one bad context stops the commit rather than being left
  // out.
  if (const json::Value* keywords = record::get(context, fc::kKeywords); keywords != nullptr && !keywords->is_null()) {
    if (!keywords->is_array()) throw TypeError(std::string("tags must be list or None, not ") + keywords->kind_name());
    for (const json::Value& word : keywords->as_array()) {
      if (!word.is_string()) throw TypeError(std::string("tags must be a list of str, not ") + word.kind_name());
      memory.fields.tags.push_back(word.as_string());
    }
  }
  json::Value metadata = record::new_map();
  // Both keys were set on the entry above, so the find cannot miss, and the metadata agrees with
  // the JSON line.
  record::set(metadata, fc::kFilePath, *entry.find(fc::kFilePath));
  record::set(metadata, fc::kLanguage, *entry.find(fc::kLanguage));
  memory.fields.metadata = std::move(metadata);
  return memory;
}

}  // namespace

// Stages one memory per file context of the agent and commits them together. The answer is what
// the DAG's commit returns, or nullopt without a history or after a failure.
std::optional<std::string> Fennick::commit_snapshot(std::string_view agent_id, std::string_view message) {
  history::MemoryDAG* history = dag();
  if (history == nullptr) return std::nullopt;
  try {
    // Held from set_agent to commit, because another call could otherwise switch the agent or
    // change what is staged halfway through.
    MutexLock guard(view_mu_);
    history->set_agent(std::string(agent_id));
    // Drops what an earlier failed attempt may have staged, which would otherwise join this
    // commit.
    history->reset();
    // The memories are built in full before the first add, so a context that cannot be converted
    // fails while nothing is staged. The inner block also lets go of the shared list before the
    // adds start.
    std::vector<SnapshotMemory> memories;
    {
      std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kFileContexts);
      if (!loaded->is_array()) throw TypeError("file_contexts.json holds None, not a list");
      memories.reserve(loaded->as_array().size());
      for (const json::Value& context : loaded->as_array()) memories.push_back(snapshot_memory(context));
    }
    for (SnapshotMemory& memory : memories) history->add(std::move(memory.content), std::move(memory.fields));
    std::string author = std::string(view_paths::kAuthorPrefix) + std::string(agent_id);
    return history->commit(message, std::string_view(author));
  } catch (const std::exception&) {
    // Every failure answers nullopt, memory running out too (the snapshot
    // answers are documented so); what was staged is reset by the next one.
    return std::nullopt;
  }
}

// Runs `use` with the DAG set to this agent and view_mu_ held, and answers `empty` without a
// history or on failure. `use` must not call dag() or another method that takes view_mu_, and
// should not return something that still needs the DAG, since other agents' calls can use it once
// the lock is released.
template <class Fn>
json::Value Fennick::with_agent_history(std::string_view agent_id, json::Value empty, Fn&& use) {
  // Fetched before the guard, because dag() may take view_mu_ itself to open the history.
  history::MemoryDAG* history = dag();
  if (history == nullptr) return empty;
  try {
    MutexLock guard(view_mu_);
    history->set_agent(std::string(agent_id));
    return use(*history);
  } catch (const std::exception&) {
    return empty;  // every failure, memory running out too: the documented empty answer
  }
}

json::Value Fennick::get_history(std::string_view agent_id, int64_t limit) {
  return with_agent_history(agent_id, record::new_list(), [&](history::MemoryDAG& h) { return h.log(limit); });
}

json::Value Fennick::get_snapshot(std::string_view agent_id, std::string_view commit_sha) {
  return with_agent_history(agent_id, json::Value(),
                            [&](history::MemoryDAG& h) { return h.export_state(commit_sha); });
}

json::Value Fennick::get_diff(std::string_view agent_id, std::string_view sha_a, std::string_view sha_b) {
  return with_agent_history(agent_id, json::Value(), [&](history::MemoryDAG& h) { return h.diff(sha_a, sha_b); });
}

// Adds up the cached files by language in one pass, then asks the history for its size. The two
// sources fail differently: a store list of the wrong kind throws, while an unreadable history
// counts as 0 snapshots.
json::Value Fennick::get_stats(std::string_view agent_id) {
  namespace fc = format::ctx;
  namespace fv = fennick_values;
  struct Language {
    std::string key;
    int64_t count = 0;
    record::NumberSum bytes;
    record::NumberSum tokens;
  };
  std::vector<Language> languages;
  record::NumberSum total_bytes;
  record::NumberSum total_tokens;
  int64_t file_count = 0;
  int64_t session_count = 0;
  {
    std::shared_ptr<const json::Value> contexts = store_.load_agent_data_shared(agent_id, format::kFileContexts);
    std::shared_ptr<const json::Value> sessions = store_.load_agent_data_shared(agent_id, format::kCodingSessions);
    if (!contexts->is_array()) throw TypeError("object of type 'NoneType' has no len()");
    if (!sessions->is_array()) throw TypeError("object of type 'NoneType' has no len()");
    file_count = static_cast<int64_t>(contexts->as_array().size());
    session_count = static_cast<int64_t>(sessions->as_array().size());
    const json::Value other(view_paths::kOtherLanguage);
    const json::Value zero{int64_t{0}};
    // Runs parallel to `languages`: seen[i] is the stored value whose sums are in languages[i].
    // Values are compared as stored, not by their key text. Three files with python, no language
    // and python give python slot 0 with count 2, and "other" slot 1 with count 1.
    std::vector<json::Value> seen;
    for (const json::Value& context : contexts->as_array()) {
      const json::Value* stored = record::get(context, fc::kLanguage);
      const json::Value& language = stored != nullptr ? *stored : other;
      std::string key = fv::json_key_of(language);
      size_t slot = seen.size();
      for (size_t i = 0; i < seen.size(); ++i) {
        if (fv::equal(seen[i], language)) {
          slot = i;
          break;
        }
      }
      // No match leaves slot at the old size, which is the index both vectors give the new entry,
      // so they must grow together.
      if (slot == seen.size()) {
        seen.push_back(language);
        Language fresh;
        fresh.key = key;
        languages.push_back(std::move(fresh));
      }
      // An absent size or estimate adds 0. The same value goes into the language's sum and the
      // total: 100 and 50 bytes of python and 30 of go give 150, 30 and 180.
      const json::Value* size = record::get(context, fc::kSizeBytes);
      const json::Value* tokens = record::get(context, fc::kTokenEstimate);
      Language& entry = languages[slot];
      entry.count += 1;
      entry.bytes.add(size != nullptr ? *size : zero);
      entry.tokens.add(tokens != nullptr ? *tokens : zero);
      total_bytes.add(size != nullptr ? *size : zero);
      total_tokens.add(tokens != nullptr ? *tokens : zero);
    }
  }

  json::Value counted = with_agent_history(agent_id, json::Value(int64_t{0}), [](history::MemoryDAG& h) {
    return json::Value(static_cast<int64_t>(h.log(kSnapshotsCounted).as_array().size()));
  });
  int64_t snapshots = counted.as_int();
  // Asked separately from the count, so 0 snapshots in an open history can be told from 0 for want
  // of a history.
  bool available = dag() != nullptr;

  json::Value by_language = record::new_map();
  for (Language& language : languages) {
    json::Value item = record::new_map();
    record::set(item, "count", json::Value(language.count));
    record::set(item, "total_bytes", language.bytes.value());
    record::set(item, "total_tokens", language.tokens.value());
    record::set(by_language, language.key, std::move(item));
  }
  json::Value files = record::new_map();
  record::set(files, "total", json::Value(file_count));
  record::set(files, "by_language", std::move(by_language));
  json::Value sessions = record::new_map();
  record::set(sessions, "total", json::Value(session_count));
  json::Value snapshot_info = record::new_map();
  record::set(snapshot_info, "total", json::Value(snapshots));
  record::set(snapshot_info, "nimbrel_available", json::Value(available));

  json::Value answer = record::new_map();
  record::set(answer, "agent_id", json::Value(agent_id));
  record::set(answer, "files", std::move(files));
  record::set(answer, "sessions", std::move(sessions));
  record::set(answer, "snapshots", std::move(snapshot_info));
  record::set(answer, "total_size_bytes", total_bytes.value());
  record::set(answer, "total_token_estimate", total_tokens.value());
  return answer;
}

}  // namespace quarrin::code
