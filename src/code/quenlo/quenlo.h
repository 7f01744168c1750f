// Quenlo: code retrieval. A code question becomes the best-ranked chunks of
// one agent's indexed files, scored on vector similarity and eight lexical
// signals with a line-number bonus, blended by the question's intent.
//
// The retriever holds its store, vector store and embedding client without
// owning them: the caller keeps them alive for the retriever's whole life.
// Every search reads the agent's file contexts and vectors anew; what it
// derives from each chunk is kept between searches while the chunk's fields
// are unchanged (chunk_view.h), and never a reference to the store's parse.
// What is kept for an agent goes when its data is deleted or its vectors
// cleared (agent_release.h).
// A file the store reports unchanged since the last search keeps what was
// derived from it without being read again, and each file's vectors stay
// packed for the score kernel while they are the ones vontar holds.
//
// Thread safety: search() and hybrid_search_chunks() may run on any number
// of threads at once. Each runs on its caller's thread; it holds no lock of
// the store or the vector store while it scores, and logs its one warning
// while holding no lock of this engine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "code/quenlo/agent_index.h"
#include "code/quenlo/chunk_view.h"
#include "code/quenlo/query_analysis.h"
#include "code/vontar/vontar.h"
#include "common/agent_release.h"
#include "common/json_value.h"
#include "common/thread_annotations.h"
#include "memory/embedding/embedding_client.h"

namespace quarrin::code {

using quenlo::QueryIntent;

// One hit: the chunk's file path, the chunk map without "hash_id",
// "embedding_id", "vector", "token_count" and "language" (other keys in
// stored order), and the final score rounded to three places.
struct ScoredChunk {
  std::string file_path;
  json::Value chunk;
  double score = 0.0;
  json::Value to_value() const;  // file_path, chunk, score
};

struct CodeSearchResult {
  std::string query;
  std::optional<std::string> filter;
  std::vector<ScoredChunk> results;
  json::Value to_value() const;  // status, query, filter, results, count, in this order
};

class Quenlo {
 public:
  static constexpr std::string_view kLogger = "quarrin_mcp.nimbrel_coding.quenlo";

  // Without a client, embeds with the vector store's. Touches no file.
  Quenlo(CodingContextStore& store, Vontar& vesker,
         std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);
  Quenlo(const Quenlo&) = delete;
  Quenlo& operator=(const Quenlo&) = delete;
  virtual ~Quenlo();

  CodingContextStore& store() const { return store_; }
  Vontar& vesker() const { return vesker_; }
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const { return client_; }

  // Takes a file name and route tokens out of `query`, widens a broad
  // question's count and ranks the agent's chunks.
  // Throws ValueError (empty agent id), JsonDecodeError / TypeError / OSError
  // from the store, TypeError for a malformed candidate chunk.
  CodeSearchResult search(std::string_view agent_id, std::string_view query, int64_t top_k = 5,
                          double hybrid_alpha = 0.55,
                          const std::optional<std::vector<std::string>>& file_paths_filter = std::nullopt) const;

  // The scorer: hits with a final score above 0.01, best first (stable),
  // cut as hits[:top_k] is. Throws as search().
  std::vector<ScoredChunk> hybrid_search_chunks(
      std::string_view agent_id, std::string_view query, int64_t top_k, double alpha,
      const std::optional<std::string>& file_filter = std::nullopt, const std::vector<std::string>& route_tokens = {},
      const std::optional<std::vector<std::string>>& file_paths_filter = std::nullopt) const;

 protected:
  // The query's embedding. Any exception is logged as a warning and the
  // search goes on without a query vector.
  virtual embedding::VectorPtr embed_query(std::string_view query) const;

 private:
  struct AgentSlot;
  // The agent's index for `contexts` and the vectors of its chunks in
  // `vectors`, from the kept ones when their sources are unchanged.
  std::shared_ptr<AgentSlot> slot_for(std::string_view agent_id) const;
  // Lets go of the slot of the agent folder `folder`.
  void forget_slot(std::string_view folder) const;

  CodingContextStore& store_;
  Vontar& vesker_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  mutable quarrin::Mutex slots_mu_;
  // By agent folder name.
  mutable std::unordered_map<std::string, std::shared_ptr<AgentSlot>> slots_;  // GUARDED_BY(slots_mu_)
  // Drops an agent's slot when its data goes (agent_release.h); declared
  // last, so it is gone before the members its drop touches.
  agent_release::Listener release_;
};

}  // namespace quarrin::code
