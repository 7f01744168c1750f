/*
 * Maps a form name to one of four ready-made sets of writer options by exact, case-sensitive
 * comparison, and throws ValueError quoting any other name.
 */
#include "bindings/support/json_form.h"

#include "common/errors.h"

namespace quarrin::bind {

json::DumpOptions dump_form(const std::string& form) {
  if (form == "indented") return json::DumpOptions::indented();
  if (form == "line") return json::DumpOptions::line();
  if (form == "canonical") return json::DumpOptions::canonical();
  if (form == "canonical_compact") return json::DumpOptions::canonical_compact();
  throw ValueError("form must be 'indented', 'line', 'canonical' or 'canonical_compact', not '" + form + "'");
}

}  // namespace quarrin::bind
