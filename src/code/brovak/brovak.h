// Brovak: the code memory builder. Turns the chunks of one source file into
// stored chunks with vectors: enriches each chunk's keywords, gives it a
// hash id, reuses a vector stored for that id (the agent's vector store
// first, then the chunk registry, whose vector is copied over), embeds the
// embedding texts of the rest in one batch, and hands every chunk to the
// chunk registry and the code context store, whose answer it returns.
//
// A vector counts as present only when it is a non-empty array of numbers
// that are not all zero: the zero vector stands for a failed embedding, is
// never stored, and a chunk that has one (an older writer may have left it)
// is embedded again. The caller's chunk maps are never changed.
//
// Writes: one save of the agent's vectors.json per call (registry copies and
// new vectors in the order storing them one by one would give) and one
// registry update (cache_chunks).
//
// Ownership: holds the store and the vector store by reference; the owner
// (the code context API) keeps both alive and destroys the builder first.
// The embedding client is shared.
//
// Thread safety: calls may run concurrently; the builder keeps no state of
// its own and takes no lock. It never holds a lock across the embedding
// batch, and never calls the store while the vector store's lock is held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "code/vontar/vontar.h"
#include "common/json_value.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::code {

class Brovak {
 public:
  using ClientPtr = std::shared_ptr<embedding::RemoteEmbeddingClient>;

  static constexpr std::string_view kLogger = "quarrin_mcp.nimbrel_coding.brovak";

  // Without a client, takes the vector store's.
  Brovak(CodingContextStore& store, Vontar& vesker, ClientPtr embedding_client = nullptr);
  Brovak(const Brovak&) = delete;
  Brovak& operator=(const Brovak&) = delete;
  virtual ~Brovak() = default;

  CodingContextStore& store() const { return store_; }
  Vontar& vesker() const { return vesker_; }
  const ClientPtr& embedding_client() const { return client_; }

  // Processes one file's chunks (a list of chunk maps) and answers the
  // store's IngestResult unchanged. An error of the batch step (the batch
  // call, storing its vectors) is logged as "Batch embedding failed: ..." and
  // the chunks are stored without those vectors.
  // Throws TypeError (chunks not a list, a chunk not a map or with a field of
  // the wrong kind), ValueError (empty agent id, chunks nested too deep to be
  // stored), OSError, and what the
  // store throws; registry copies found before an error are written first.
  json::Value process_file_chunks(std::string_view agent_id, std::string_view file_path,
                                  const json::Value& chunks, std::string_view language = "auto",
                                  std::string_view session_id = "");

  // process_file_chunks() for a file indexed again whose chunks with the
  // hash ids `dropped_ids` are gone: the chunks are stored first; then, in
  // one save of vectors.json, the new vectors are written and the vectors of
  // the dropped ids that no context of the agent carries any more are
  // deleted. The store's lock is held from the contexts' save to the vector
  // save, so no indexing slips a new carrier in between. A failing store
  // leaves every vector as it was. Answers the IngestResult. Throws as
  // process_file_chunks(); an error of the vector save after the chunks are
  // stored is logged as a batch failure unless it loses registry copies or
  // deletions, which then propagate.
  json::Value replace_file_chunks(std::string_view agent_id, std::string_view file_path,
                                  const json::Value& chunks, std::string_view language,
                                  const std::vector<std::string>& dropped_ids);

 protected:
  // The one batch call; a seam for tests of a failing batch.
  virtual std::vector<embedding::VectorPtr> embed_texts(const std::vector<std::string>& texts);

 private:
  // The enriched chunks and the vectors to store for them, before anything
  // but registry copies found ahead of an error is written.
  struct Prepared {
    json::Value chunks;
    // In the order the one-by-one road writes them: registry copies first.
    std::vector<std::pair<std::string, StoredVectorPtr>> vectors;
    size_t registry_copies = 0;
    std::optional<std::string> batch_failure;
  };
  Prepared prepare(std::string_view agent_id, const json::Value& chunks);

  CodingContextStore& store_;
  Vontar& vesker_;
  ClientPtr client_;
};

}  // namespace quarrin::code
