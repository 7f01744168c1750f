// How deep the engine's own JSON files may nest: one rule for every writer
// and every reader of them, so that whatever a call lets into a file, a
// later process reads back.
//
// Depth is counted from the top of the file: the list or map around the
// records is level 1, a record in it level 2, and so on. A scalar adds no
// level. A write refuses anything that would take its file past
// kMaxStoredDepth, before the call changes anything in memory or on disk.
//
// Builds before this one checked each record on its own, without the level
// of the list or map around it, so their files can run one level deeper.
// Readers of stored files take kMaxStoredReadDepth: such a file is read back
// whole, never refused or moved aside, and a record read from it is written
// back as it was (only a record a call adds or changes meets the write
// limit).
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

#include "common/json_value.h"

namespace quarrin::stored_nesting {

// The deepest a write may leave a stored file (the host's own json gives up
// near the same depth).
inline constexpr int kMaxStoredDepth = json::kMaxDepth;
// What a reader of a stored file takes: the write limit, the one level that
// earlier builds let past it, and a few more to spare.
inline constexpr int kMaxStoredReadDepth = kMaxStoredDepth + 8;

// The nesting of `value` itself: 0 for a scalar, 1 for a container of
// scalars (an empty one included), and so on. Stops counting (answering
// `cap` + 1) past `cap`, so a deep value costs no more than the check.
int nesting_of(const json::Value& value, int cap = kMaxStoredReadDepth);

// Whether `value`, sitting `levels_above` levels below the top of a stored
// file, keeps it within kMaxStoredDepth.
bool storable(const json::Value& value, int levels_above);

// Refuses `value` when, sitting `levels_above` levels below the top of a
// stored file (1 for a record in the file's list or map, 2 for a field of
// such a record, ...), it would take the file past kMaxStoredDepth.
// `what` names the value for the message, e.g. "metadata".
// Throws ValueError "<what> is nested too deep to be stored: ...".
void check_storable(const json::Value& value, int levels_above, std::string_view what);

}  // namespace quarrin::stored_nesting
