// quarrin_mcp.nimbrel.embedding: the plain vector type, the remote embedding
// client and the process-wide client.
#include <pybind11/pybind11.h>

#include "bindings/embedding/embedding_parts.h"
#include "bindings/support/errors_binding.h"

QUARRIN_BINDING_MODULE(embedding, m) {
  m.doc() = "Plain vectors, the remote embedding client and the process-wide client.";
  quarrin::bind::embed::init_vector(m);
  quarrin::bind::embed::init_client_lock(m);  // before the client, whose lock it is
  quarrin::bind::embed::init_client(m);
  quarrin::bind::embed::init_process_client(m);
}
