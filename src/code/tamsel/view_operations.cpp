/*
 * Turns the view's raw answers into status records: each operation makes one call on the view,
 * then returns an error record at once or fills a fresh map, and no state is kept between calls.
 */
#include "code/tamsel/view_operations.h"

#include <optional>
#include <string>
#include <utility>

#include "code/tamsel/status_result.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

// Copies the characters into an owned string, so the record does not depend on the caller's
// buffer.
json::Value text(std::string_view s) { return json::Value(std::string(s)); }

}  // namespace

json::Value list_directory(Fennick& view, std::string_view agent_id, std::string_view path) {
  json::Value items = view.list_dir(agent_id, path);
  // Counted before the items are moved into the record below, as the moved-from value's size could
  // not be relied on.
  const auto count = static_cast<int64_t>(items.size());
  json::Value out = record::new_map();
  record::set(out, "status", text("ok"));
  // Only the reported path changes: for "" the view was still asked with "", while the record says
  // "/".
  record::set(out, "path", text(path.empty() ? std::string_view("/") : path));
  record::set(out, "items", std::move(items));
  record::set(out, "count", json::Value(count));
  return out;
}

json::Value create_snapshot(Fennick& view, std::string_view agent_id, std::string_view message) {
  std::optional<std::string> sha = view.commit_snapshot(agent_id, message);
  // A missing and an empty sha both count as failure, so an ok record carries a non-empty one.
  if (!sha || sha->empty()) {
    return status_error("Snapshot failed. Is .nimbrel initialized? (Requires nimbrel DAG backend)");
  }
  json::Value out = record::new_map();
  record::set(out, "status", text("ok"));
  record::set(out, "sha", text(*sha));
  record::set(out, "message", text(message));
  return out;
}

json::Value compare_snapshots(Fennick& view, std::string_view agent_id, std::string_view sha_a,
                              std::string_view sha_b) {
  json::Value diff = view.get_diff(agent_id, sha_a, sha_b);
  // A diff that is empty but not null still goes out as ok.
  if (diff.is_null()) {
    return status_error("Could not compare snapshots " + std::string(sha_a) + " vs " + std::string(sha_b) +
                        ". Check SHAs or .nimbrel availability.");
  }
  json::Value out = record::new_map();
  record::set(out, "status", text("ok"));
  record::set(out, "sha_a", text(sha_a));
  record::set(out, "sha_b", text(sha_b));
  record::set(out, "diff", std::move(diff));
  return out;
}

}  // namespace quarrin::code
