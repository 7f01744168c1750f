// Every call record of one parse of an agent's file contexts, filed by the
// module names it can reach: a target is filed under itself and under each
// part of it before a "." (utils.sub.load under utils, utils.sub and
// utils.sub.load), so the calls into a module are found without scanning
// every record of every file.
//
// One index is kept per parse, beside it and without holding it: it
// remembers its parse weakly and is built again as soon as the store hands
// out another one. A stored value of the wrong kind stops the indexing of
// its context and is kept as that context's error, raised by a caller that
// would have scanned the context.
//
// Thread safety: a built index is immutable; for_parse may be called from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code {

class CallIndex {
 public:
  struct Site {
    uint32_t context;
    uint32_t chunk;
    uint32_t call;
  };

  // The index of `parse` (a list of contexts), built on first use.
  static std::shared_ptr<const CallIndex> for_parse(const std::shared_ptr<const json::Value>& parse);

  // The calls whose target is `module` or begins with `module` and ".", in
  // context, chunk and call order.
  const std::vector<Site>& reaching(const std::string& module) const;

  // The TypeError a scan of context `c` raises; empty when none.
  const std::string& error_of(size_t c) const;

 private:
  void build(const json::Array& contexts);

  std::weak_ptr<const json::Value> source_;
  std::unordered_map<std::string, std::vector<Site>> by_prefix_;
  std::vector<std::string> errors_;  // per context; empty when no context has one
};

}  // namespace quarrin::code
