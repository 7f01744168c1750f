// _parity: the regular expression layer (common/regex.h), shaped so a test
// can compare each answer with the host's `re` directly. Positions and spans
// are code points; a group that did not take part is None (span (-1, -1)).
#include <optional>
#include <string>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "common/regex.h"

namespace quarrin::bind {
namespace {

namespace py = pybind11;
using regex::Match;
using regex::Regex;

// Runs the engine's regular expressions on behalf of Python and returns plain tuples, lists and
// strs that can be compared with the results of re. Most calls copy their arguments into
// std::string, compile and match inside without_gil, and build the Python results once the GIL is
// back. Results held as string_view point into the copied text, so they must be converted before
// that copy goes out of scope. re_for_each_spans and re_sub_fn work with Python objects during
// matching and therefore keep the GIL. re_class_form differs from the matching calls in that it
// changes a setting later compilations use.
enum class Mode { kSearch, kMatch, kFullMatch };

// Match::npos becomes -1, which is what span() in re reports for a group that took no part.
py::object py_pos(size_t pos) { return py::int_(pos == Match::npos ? -1 : static_cast<int64_t>(pos)); }

// Keeps a group that took no part apart from one that matched nothing: (a)?(b*) on an empty text
// gives None for the first group and an empty str for the second.
py::object py_opt_str(const std::optional<std::string_view>& s) {
  if (!s) return py::none();
  return to_py_str(*s);
}

// Reads a count that must not be negative. The check has to come before the cast, which would turn
// -1 into the largest size_t. Zero is let through.
size_t arg_count(py::handle value, const char* name) {
  int64_t n = arg_int_strict(value, name);
  if (n < 0) throw py::value_error(std::string(name) + " must be >= 0");
  return static_cast<size_t>(n);
}

// (spans, byte_spans, groups, groupdict) of a match, spans for groups 0..n.
py::tuple match_info(const Regex& re, const Match& m) {
  // Group 0, the whole match, needs a slot of its own: a pattern with two groups gives three spans
  // here but only two entries in groups below.
  py::tuple spans(m.group_count() + 1);
  py::tuple byte_spans(m.group_count() + 1);
  for (size_t g = 0; g <= m.group_count(); ++g) {
    spans[g] = py::make_tuple(py_pos(m.start(g)), py_pos(m.end(g)));
    byte_spans[g] = py::make_tuple(py_pos(m.start_byte(g)), py_pos(m.end_byte(g)));
  }
  py::tuple groups(m.group_count());
  // Group 0 is not among these values, so index 0 holds group 1, as in the groups() of re.
  std::vector<std::optional<std::string_view>> values = m.groups();
  for (size_t i = 0; i < values.size(); ++i) groups[i] = py_opt_str(values[i]);
  py::dict groupdict;
  for (const auto& [name, gid] : re.group_names()) {
    // Each named group gets a key even if it took no part, as groupdict() does. The cast to
    // py::object gives both branches of the conditional a common type.
    groupdict[to_py_str(name)] = m.matched(gid) ? py::object(to_py_str(m.group(gid))) : py::none();
  }
  return py::make_tuple(spans, byte_spans, groups, groupdict);
}

// Gives the same code point spans as the first item of match_info, without building byte spans or
// group texts for each match.
py::tuple spans_of(const Match& m) {
  py::tuple spans(m.group_count() + 1);
  for (size_t g = 0; g <= m.group_count(); ++g) spans[g] = py::make_tuple(py_pos(m.start(g)), py_pos(m.end(g)));
  return spans;
}

// Shared body of re_search, re_match and re_fullmatch, which differ only in mode. It reads the
// arguments while the GIL is held, then compiles and matches in one stretch without it. The result
// is None or the tuple from match_info.
py::object find_one(py::handle pattern, py::handle text, py::handle flags, py::handle pos, Mode mode) {
  std::string p = arg_str(pattern, "pattern");
  std::string t = arg_str(text, "text");
  int f = static_cast<int>(arg_int_strict(flags, "flags"));
  int64_t start = arg_int_strict(pos, "pos");
  // Both are optionals declared out here because they are filled inside the lambda, with the GIL
  // released, but read after it by match_info.
  std::optional<Regex> re;
  std::optional<Match> m;
  without_gil([&] {
    re.emplace(p, f);
    // The caller counts code points while the matcher takes a byte offset: in "éa", pos 1 becomes
    // byte 2, since é takes two bytes in UTF-8. A negative pos counts as 0, as in re.
    size_t b = regex::byte_offset(t, start < 0 ? 0 : static_cast<size_t>(start));
    m = mode == Mode::kSearch ? re->search(t, b) : mode == Mode::kMatch ? re->match(t, b) : re->fullmatch(t, b);
  });
  if (!m) return py::none();
  return match_info(*re, *m);
}

}  // namespace

void init_parity_regex(py::module_& m) {
  m.def(
      "re_search",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle pos) {
        return find_one(pattern, text, flags, pos, Mode::kSearch);
      },
      "Regex(pattern, flags).search(text, pos): None or (spans, byte_spans, groups, groupdict).",
      py::arg("pattern"), py::arg("text"), py::arg("flags") = 0, py::arg("pos") = 0);
  m.def(
      "re_match",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle pos) {
        return find_one(pattern, text, flags, pos, Mode::kMatch);
      },
      "As re_search, anchored at pos.", py::arg("pattern"), py::arg("text"), py::arg("flags") = 0,
      py::arg("pos") = 0);
  m.def(
      "re_fullmatch",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle pos) {
        return find_one(pattern, text, flags, pos, Mode::kFullMatch);
      },
      "As re_search, matching from pos to the end.", py::arg("pattern"), py::arg("text"),
      py::arg("flags") = 0, py::arg("pos") = 0);

  m.def(
      "re_findall",
      [](py::handle pattern, py::handle text, py::handle flags) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        std::optional<Regex> re;
        // The rows hold views into t, which lives until the list below is complete.
        std::vector<std::vector<std::string_view>> rows;
        without_gil([&] {
          re.emplace(p, f);
          rows = re->findall_groups(t);
        });
        py::list out;
        for (const auto& row : rows) {
          // re.findall gives plain strs for patterns with no group or one, and tuples from two
          // groups on. On "abab", (a)b gives ['a', 'a'] and (a)(b) gives [('a', 'b'), ('a', 'b')].
          if (re->group_count() <= 1) {
            out.append(to_py_str(row[0]));
          } else {
            py::tuple tup(row.size());
            for (size_t i = 0; i < row.size(); ++i) tup[i] = to_py_str(row[i]);
            out.append(tup);
          }
        }
        return out;
      },
      "Regex(pattern, flags).findall_groups(text), shaped as re.findall.", py::arg("pattern"),
      py::arg("text"), py::arg("flags") = 0);

  m.def(
      "re_findall_flat",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle pos) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        int64_t start = arg_int_strict(pos, "pos");
        // The Regex is a temporary that is gone when the lambda returns; the views point into t,
        // which outlives the loop below.
        std::vector<std::string_view> found = without_gil([&] { return Regex(p, f).findall(t, regex::byte_offset(t, start < 0 ? 0 : static_cast<size_t>(start))); });
        py::list out;
        for (std::string_view s : found) out.append(to_py_str(s));
        return out;
      },
      "Regex(pattern, flags).findall(text, pos): for patterns with at most one group.",
      py::arg("pattern"), py::arg("text"), py::arg("flags") = 0, py::arg("pos") = 0);

  m.def(
      "re_finditer_spans",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle pos) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        int64_t start = arg_int_strict(pos, "pos");
        // The matches are read after this temporary Regex has been destroyed, so a Match must be
        // able to report its spans without it.
        std::vector<Match> found = without_gil([&] { return Regex(p, f).finditer(t, regex::byte_offset(t, start < 0 ? 0 : static_cast<size_t>(start))); });
        py::list out;
        for (const Match& mt : found) out.append(spans_of(mt));
        return out;
      },
      "Regex(pattern, flags).finditer(text, pos): for each match, the spans of groups 0..n.",
      py::arg("pattern"), py::arg("text"), py::arg("flags") = 0, py::arg("pos") = 0);

  m.def(
      "re_for_each_spans",
      [](py::handle pattern, py::handle text, py::handle flags, py::handle limit) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        size_t max = arg_count(limit, "limit");
        Regex re(p, f);
        py::list out;
        // The callback appends to a Python list, so the GIL must stay held for the whole scan.
        re.for_each_match(t, [&](const Match& mt) {
          out.append(spans_of(mt));
          // The current match is already in the list when the size is tested. With limit 2, the
          // first match leaves 1 < 2 and goes on, the second leaves 2 < 2 and stops. Zero means no
          // limit.
          return max == 0 || out.size() < max;
        });
        return out;
      },
      "Regex(pattern, flags).for_each_match(text): spans of groups 0..n per match, stopping after "
      "`limit` matches when non-zero.",
      py::arg("pattern"), py::arg("text"), py::arg("flags") = 0, py::arg("limit") = 0);

  m.def(
      "re_sub",
      [](py::handle pattern, py::handle repl, py::handle text, py::handle count, py::handle flags) {
        std::string p = arg_str(pattern, "pattern");
        std::string r = arg_str(repl, "repl");
        std::string t = arg_str(text, "text");
        size_t n = arg_count(count, "count");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        // The replacement is a template that the engine expands itself; no Python code is called,
        // so the GIL can stay released.
        std::pair<std::string, size_t> result = without_gil([&] { return Regex(p, f).subn(r, t, n); });
        return py::make_tuple(to_py_str(result.first), result.second);
      },
      "Regex(pattern, flags).subn(repl, text, count): (result, number of replacements).",
      py::arg("pattern"), py::arg("repl"), py::arg("text"), py::arg("count") = 0, py::arg("flags") = 0);

  m.def(
      "re_sub_fn",
      [](py::handle pattern, py::function fn, py::handle text, py::handle count, py::handle flags) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        size_t n = arg_count(count, "count");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        // Compiled and run with the GIL held, because each match calls back into Python.
        Regex re(p, f);
        return to_py_str(re.sub_fn(
            [&](const Match& mt) {
              // The function gets the matched text and the match_info tuple in place of a match
              // object. An exception it raises travels through sub_fn as a C++ exception and
              // surfaces again in Python.
              py::object r = fn(to_py_str(mt.group(0)), match_info(re, mt));
              // The name tells an error in the function's result apart from one in the arguments.
              return arg_str(r, "replacement");
            },
            t, n));
      },
      "Regex(pattern, flags).sub_fn(fn, text, count), calling fn(group0, match_info).",
      py::arg("pattern"), py::arg("fn"), py::arg("text"), py::arg("count") = 0, py::arg("flags") = 0);

  m.def(
      "re_expand",
      [](py::handle pattern, py::handle text, py::handle tmpl, py::handle flags) -> py::object {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        std::string r = arg_str(tmpl, "template");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        // Only an owned string leaves the lambda, as the Regex and the Match both end inside it.
        // Staying empty means there was no match; a match whose template expands to nothing still
        // returns an empty str, not None.
        std::optional<std::string> out;
        without_gil([&] {
          std::optional<Match> mt = Regex(p, f).search(t);
          if (mt) out = mt->expand(r);
        });
        if (!out) return py::none();
        return to_py_str(*out);
      },
      "Regex(pattern, flags).search(text).expand(template), None without a match.",
      py::arg("pattern"), py::arg("text"), py::arg("template"), py::arg("flags") = 0);

  m.def(
      "re_split",
      [](py::handle pattern, py::handle text, py::handle maxsplit, py::handle flags) {
        std::string p = arg_str(pattern, "pattern");
        std::string t = arg_str(text, "text");
        size_t n = arg_count(maxsplit, "maxsplit");
        int f = static_cast<int>(arg_int_strict(flags, "flags"));
        // The entries are optional because captured groups are part of the result, and one that
        // took no part is None: re.split of "a;b" by (,)|; gives ['a', None, 'b'].
        std::vector<std::optional<std::string_view>> parts = without_gil([&] { return Regex(p, f).split(t, n); });
        py::list out;
        for (const auto& part : parts) out.append(py_opt_str(part));
        return out;
      },
      "Regex(pattern, flags).split(text, maxsplit).", py::arg("pattern"), py::arg("text"),
      py::arg("maxsplit") = 0, py::arg("flags") = 0);

  m.def(
      "re_escape", [](py::handle text) { return to_py_str(regex::escape(arg_str(text, "text"))); },
      "regex::escape(text), as re.escape.", py::arg("text"));

  m.def(
      "re_class_form",
      [](py::handle form) {
        // None only asks for the current form. An unknown name raises before anything is set, so
        // the old form stays.
        if (!form.is_none()) {
          const std::string name = arg_str(form, "form");
          if (name == "auto") {
            // The setting outlasts the call: a test that picks a form affects the patterns
            // compiled after it until another form is set.
            regex::set_class_form(regex::ClassForm::kAuto);
          } else if (name == "native") {
            regex::set_class_form(regex::ClassForm::kNative);
          } else if (name == "explicit") {
            regex::set_class_form(regex::ClassForm::kExplicit);
          } else {
            throw py::value_error("form must be 'auto', 'native' or 'explicit', not " +
                                  py::repr(form).cast<std::string>());
          }
        }
        // Read back after any change, so the answer is the form in force and not the name passed
        // in. Asking for 'auto' therefore returns one of the two concrete names.
        return to_py_str(without_gil([] { return regex::class_form(); }) == regex::ClassForm::kNative ? "native"
                                                                                                       : "explicit");
      },
      "Sets regex::set_class_form for patterns compiled from now on when form ('auto', 'native' or "
      "'explicit') is given; returns the form now in force, 'native' or 'explicit'.",
      py::arg("form") = py::none());

  m.def(
      "re_native_classes_match_host", [] { return without_gil([] { return regex::native_classes_match_host(); }); },
      "regex::native_classes_match_host(): whether PCRE2's own \\w, \\d and \\b give the host's sets.");

  m.def(
      "re_info",
      [](py::handle pattern, py::handle flags) {
        // No text is matched here; the pattern is compiled only so that its properties can be
        // read.
        Regex re(arg_str(pattern, "pattern"), static_cast<int>(arg_int_strict(flags, "flags")));
        py::dict names;
        for (const auto& [name, gid] : re.group_names()) names[to_py_str(name)] = gid;
        return py::make_tuple(re.flags(), re.group_count(), names, re.pcre2_pattern());
      },
      "(flags, groups, groupindex, PCRE2 pattern) of Regex(pattern, flags).", py::arg("pattern"),
      py::arg("flags") = 0);
}

}  // namespace quarrin::bind
