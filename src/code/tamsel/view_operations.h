// The code folder view and snapshots as the code context API serves them:
// a folder listing, a snapshot of the agent's cached files and the
// comparison of two snapshots, each forwarded to the view with its
// arguments unchanged and wrapped in a result record.
//
// Errors: the snapshot and comparison error answers (the view reports
// every snapshot failure as an empty answer); what the view lets through.
#pragma once

#include <string_view>

#include "code/fennick/fennick.h"
#include "common/json_value.h"

namespace quarrin::code {

// {"status": "ok", "path" (as given, "/" when empty), "items", "count"}.
json::Value list_directory(Fennick& view, std::string_view agent_id, std::string_view path);

// {"status": "ok", "sha", "message"} or the "Snapshot failed" error.
json::Value create_snapshot(Fennick& view, std::string_view agent_id, std::string_view message);

// {"status": "ok", "sha_a", "sha_b", "diff"} or the "Could not compare"
// error; only a missing diff is a failure.
json::Value compare_snapshots(Fennick& view, std::string_view agent_id, std::string_view sha_a,
                              std::string_view sha_b);

}  // namespace quarrin::code
