// The storage folder name of an agent id, shared by every per-agent store so
// that one agent id always lands in one folder.
#pragma once

#include <string>
#include <string_view>

namespace quarrin {

// Replaces, one for one, every code point of `agent_id` with "_" unless it
// is a Unicode letter (general category Lu, Ll, Lt, Lm or Lo), has a Unicode
// numeric type (decimal, digit or numeric: "7", "²", "½", "五"), or is "_"
// or "-". Letter case is kept. This is the host's
// re.sub(r"[^\w\-]", "_", agent_id).
//
// The result is always one safe path component: it holds no "/", no "."
// and no NUL, so it can never be "." or ".." or climb out of its parent.
// Distinct ids may share a folder ("a.b" and "a/b" both give "a_b").
//
// REQUIRES: agent_id is valid UTF-8 (a malformed byte becomes one "_").
// Throws ValueError("agent_id cannot be empty") for "", before any effect.
std::string agent_folder_name(std::string_view agent_id);

}  // namespace quarrin
