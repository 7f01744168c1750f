/*
 * Turns a parsed Python module into an ordered list of chunks by a recursive walk over statement
 * lists. chunk_tree starts Walk on the module body; process_nodes hands definitions to definition
 * and gathers other statements in a buffer that flush makes into one block. definition then
 * re-enters process_nodes with its own name as the prefix, so a definition's chunk comes before
 * those of its body. Chunks hold calls as indices only; the records gather in the shared
 * PythonMetadata and are moved out once the walk is over.
 */
#include "code/skelby/python_chunker.h"

#include <algorithm>
#include <span>

#include "code/skelby/python_metadata.h"
#include "code/skelby/text_chunker.h"

namespace quarrin::code {
namespace {

// A block closes once its statements span this many lines.
constexpr int64_t kBlockLines = 100;

bool is_definition(NodeKind kind) {
  return kind == NodeKind::kClassDef || kind == NodeKind::kFunctionDef ||
         kind == NodeKind::kAsyncFunctionDef;
}

// Holds references to the tree, the metadata and the caller's chunk list, so all three must
// outlive the walk.
class Walk {
 public:
  Walk(const SyntaxTree& tree, PythonMetadata& metadata, double tokens_per_char,
       std::vector<PythonChunk>& chunks)
      : tree_(tree), metadata_(metadata), tokens_per_char_(tokens_per_char), chunks_(chunks) {}

  void process_nodes(std::span<const NodeId> nodes, const std::string& prefix) {
    // Each level has its own buffer, so statements of a nested body never join a block of the
    // level around it.
    std::vector<NodeId> buffer;
    for (NodeId id : nodes) {
      if (id == kNoNode) continue;
      const SyntaxNode& node = tree_.node(id);
      if (!node.has_lines) continue;
      if (is_definition(node.kind)) {
        // Closing the open block first keeps the chunks in source order.
        flush(buffer, prefix);
        definition(id, prefix);
        continue;
      }
      buffer.push_back(id);
      if (tree_.node(buffer.back()).end_lineno - tree_.node(buffer.front()).lineno + 1 >= kBlockLines) {
        flush(buffer, prefix);
      }
    }
    flush(buffer, prefix);
  }

 private:
  void definition(NodeId id, const std::string& prefix) {
    const SyntaxNode& node = tree_.node(id);
    // Any prefix, from a class or from a function, turns "function" into "method"; a method m of
    // class A is named "A.m".
    const char* type = node.kind == NodeKind::kClassDef ? "class" : prefix.empty() ? "function" : "method";
    std::string name = prefix.empty() ? std::string(node.text) : prefix + "." + std::string(node.text);
    PythonChunk chunk;
    chunk.metadata = PythonChunk::Metadata::kDefinition;
    chunk.signature = metadata_.get_signature(id);
    chunk.parameters = metadata_.get_parameters(id);
    chunk.return_type = metadata_.get_return_type(id);
    // Takes the calls of the whole subtree, so a call in a method is listed by the class, the
    // method and the method's block, all with the same index.
    metadata_.get_calls(id, chunk.calls);
    chunk.record = Skelby::create_chunk(metadata_.get_segment(node.lineno, node.end_lineno), type,
                                        name, node.lineno, node.end_lineno, kLanguagePython,
                                        tokens_per_char_);
    chunks_.push_back(std::move(chunk));
    std::span<const NodeId> body =
        node.kind == NodeKind::kClassDef ? tree_.slot(id, kBody) : tree_.slot(id, kDefBody);
    // Two or more statements are walked whatever their kinds: a docstring followed by pass still
    // gives a block chunk.
    if (body.size() > 1 ||
        (body.size() == 1 && tree_.kind(body[0]) != NodeKind::kPass && tree_.kind(body[0]) != NodeKind::kExpr)) {
      process_nodes(body, name);
    }
  }

  void flush(std::vector<NodeId>& buffer, const std::string& prefix) {
    if (buffer.empty()) return;
    const int64_t start = tree_.node(buffer.front()).lineno;
    int64_t end = tree_.node(buffer.front()).end_lineno;
    bool imports = false;
    bool assignments = false;
    PythonChunk chunk;
    chunk.metadata = PythonChunk::Metadata::kBlock;
    for (NodeId id : buffer) {
      const SyntaxNode& node = tree_.node(id);
      end = std::max(end, node.end_lineno);
      imports = imports || node.kind == NodeKind::kImport || node.kind == NodeKind::kImportFrom;
      assignments = assignments || node.kind == NodeKind::kAssign;
      metadata_.get_calls(id, chunk.calls);
    }
    // Other kinds of statement do not change the label: an import beside a bare call is still
    // "import".
    const char* type = imports && assignments ? "mixed" : imports ? "import" : assignments ? "assignment" : "block";
    std::string name = prefix.empty() ? std::string("block") : prefix + ".block";
    chunk.record = Skelby::create_chunk(metadata_.get_segment(start, end), type, std::move(name),
                                        start, end, kLanguagePython, tokens_per_char_);
    chunks_.push_back(std::move(chunk));
    buffer.clear();
  }

  const SyntaxTree& tree_;
  PythonMetadata& metadata_;
  double tokens_per_char_;
  std::vector<PythonChunk>& chunks_;
};

}  // namespace

PythonChunks PythonChunker::chunk_tree(const SyntaxTree& tree, std::string_view content,
                                       std::string_view file_path, double tokens_per_char,
                                       SourceHost& host) const {
  PythonChunks result;
  PythonMetadata metadata(tree, content, host);
  result.external_imports = metadata.get_external_imports();
  Walk walk(tree, metadata, tokens_per_char, result.chunks);
  // An empty tree skips the walk and so ends in the text fallback below.
  if (tree.size() > 0) walk.process_nodes(tree.slot(tree.root(), kBody), std::string());
  if (result.chunks.empty()) {
    PythonChunk& text = result.chunks.emplace_back();
    text.record = TextChunker().chunk_file(content, file_path, tokens_per_char);
    return result;
  }
  // Taken only after the walk, when no chunk will add records; the order is kept, so the stored
  // indices still fit.
  result.calls = metadata.take_calls();
  return result;
}

}  // namespace quarrin::code
