/*
 * Builds the text that stands for a chunk when it is embedded, as a list of lines joined at the
 * end. prepare_embedding_text() reads the fields through chunk_fields, runs the shared patterns
 * over the content and calls generate_qa_hints() on the same chunk for the question line. The
 * hints come from fixed rules over type, name, content and summary, and only the first few survive
 * the limit, so the order of the rules decides which are kept. Keywords are written as the chunk
 * holds them, so enrichment has to run before this to have an effect.
 */
#include "code/brovak/embedding_text.h"

#include <string_view>

#include "code/brovak/chunk_fields.h"
#include "code/brovak/code_patterns.h"
#include "common/errors.h"
#include "common/json_repr.h"
#include "common/lazy_value.h"
#include "common/pystr.h"
#include "common/regex.h"
#include "common/unicode.h"

namespace quarrin::code {
namespace {

constexpr size_t kContentCut = 600;
// The cut falls on rule order: a dotted method with one table already has 3 + 2 = 5 questions, so
// its security, caching and later hints are dropped.
constexpr size_t kQuestionLimit = 5;

// Matches the call alone, whatever its argument is, while table_argument() also needs a quoted
// name. A call such as .query(sql) therefore passes the search but gives no table question.
const regex::Regex& table_call() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\.(?:query|insert|update|delete)\s*\()"); });
}

// Narrower than patterns::database_tables(), which also accepts select and from: .select('users')
// is listed under "Database tables" but raises no question.
const regex::Regex& table_argument() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\.(?:query|insert|update|delete)\s*\(\s*['\"](\w+)['\"])"); });
}

// \b asks for whole words, and "_" counts as a word character: "jwt.encode" matches, "make_token"
// does not.
const regex::Regex& security_terms() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\b(bcrypt|jwt|token|hash|encrypt|password)\b)", regex::kIgnoreCase); });
}

const regex::Regex& caching_terms() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\b(cache|ttl|memoize|lru)\b)", regex::kIgnoreCase); });
}

const regex::Regex& rate_terms() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\b(rate|throttle|limit)\b)", regex::kIgnoreCase); });
}

// send_email needs its own alternative because there is no word boundary between "_" and "email".
const regex::Regex& email_terms() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\b(email|send_email|smtp)\b)", regex::kIgnoreCase); });
}

// The name where a step needs it as text: "" when missing or not present
// would be accepted by the host only for "" itself, so null and other kinds
// are refused.
std::string_view name_text(const json::Value& chunk) {
  const json::Value& v = chunk_fields::field(chunk, "name");
  // Only an absent key reads as ""; a null stored under "name" goes on to the kind check and
  // throws.
  if (v.is_null() && !chunk.as_object().contains("name")) return {};
  if (!v.is_string()) throw TypeError(std::string("chunk field 'name' must be str, not ") + v.kind_name());
  return v.as_string();
}

std::string joined(std::string_view label, const std::vector<std::string_view>& items, std::string_view sep) {
  std::string line(label);
  line += pystr::join(sep, items);
  return line;
}

// A line number as the text writes it: 0 when not present, an int in
// decimal, anything else as str().
std::string line_number(const json::Value& v) {
  // A stored 0 and a missing number both come out as "0".
  if (!chunk_fields::present(v)) return "0";
  return json::str(v);
}

void add_keywords_line(std::vector<std::string>& lines, const json::Value& keywords) {
  if (!chunk_fields::present(keywords)) return;
  lines.push_back(joined("Keywords: ", chunk_fields::keyword_items(keywords), ", "));
}

}  // namespace

std::vector<std::string> generate_qa_hints(const json::Value& chunk) {
  chunk_fields::require_map(chunk, "chunk");
  const json::Value& type = chunk_fields::field(chunk, "type");
  const std::string_view content = chunk_fields::text(chunk, "content");
  const std::string_view summary = chunk_fields::text(chunk, "summary");
  std::vector<std::string> q;

  const bool is_class = type.is_string() && type.as_string() == "class";
  const bool is_callable = type.is_string() && (type.as_string() == "function" || type.as_string() == "method");
  if (is_class) {
    const std::string name(name_text(chunk));
    q.push_back("What does the " + name + " class do?");
    q.push_back("How does " + name + " work?");
  } else if (is_callable) {
    const std::string_view name = name_text(chunk);
    // The base is what follows the last dot, while the owner in the third question is what
    // precedes the first: "A.B.run" asks "How does A handle run?".
    const std::string base(pystr::rpartition(name, ".")[2]);
    q.push_back("What does " + base + " do?");
    q.push_back("How does " + base + " work?");
    if (name.find('.') != std::string_view::npos)
      q.push_back("How does " + std::string(pystr::partition(name, ".")[0]) + " handle " + base + "?");
  }

  if (!content.empty()) {
    if (table_call().search(content)) {
      // findall() returns the captured names, and distinct() keeps a table that is queried twice
      // from using up four of the five places.
      for (std::string_view table : patterns::distinct(table_argument().findall(content))) {
        const std::string t(table);
        q.push_back("Which functions interact with the " + t + " table?");
        q.push_back("How is the " + t + " table used?");
      }
    }
    if (security_terms().search(content)) {
      q.push_back("How is security implemented?");
      q.push_back("What security measures are in place?");
    }
    if (caching_terms().search(content)) {
      q.push_back("How is caching used?");
      q.push_back("How to improve performance?");
    }
    if (rate_terms().search(content)) {
      q.push_back("How are API endpoints protected?");
      q.push_back("What prevents too many requests?");
    }
    if (email_terms().search(content)) q.push_back("How are emails sent?");
  }

  if (!summary.empty()) {
    // These tests look for substrings in the lowered text, not whole words, so "Resets passwords"
    // satisfies both "reset" and "password".
    const std::string lowered = pystr::lower(summary);
    auto has = [&lowered](std::string_view part) { return lowered.find(part) != std::string::npos; };
    if (has("reset") && has("password")) q.push_back("What happens when a user forgets their password?");
    if (has("migration")) q.push_back("How are database schema changes managed?");
    if (has("refresh") && has("token")) q.push_back("What happens when a token expires?");
  }

  // The size test matters: resize() on a shorter list would pad it with empty questions.
  if (q.size() > kQuestionLimit) q.resize(kQuestionLimit);
  return q;
}

std::string prepare_embedding_text(const json::Value& chunk) {
  chunk_fields::require_map(chunk, "chunk");
  std::vector<std::string> lines;

  const json::Value& type = chunk_fields::field(chunk, "type");
  const bool has_type = chunk_fields::present(type);
  // Either field is enough for a header, but name_text() then applies in both cases, so a chunk
  // with a type and a null name throws.
  if (has_type || chunk_fields::present(chunk_fields::field(chunk, "name"))) {
    const std::string_view name = name_text(chunk);
    std::string header = has_type ? json::str(type) : std::string();
    header += ' ';
    header += name;
    // The space is added even when one side is empty, and strip() removes it: a type without a
    // name gives "class", a name without a type gives "load".
    lines.emplace_back(pystr::strip(header));
    if (name.find('.') != std::string_view::npos) {
      // Split at the last dot, so "A.B.run" gives "Method run of class A.B". This depends on the
      // dot alone, not on the type.
      const auto parts = pystr::rpartition(name, ".");
      lines.push_back("Method " + std::string(parts[2]) + " of class " + std::string(parts[0]));
    }
  }

  const std::string_view summary = chunk_fields::text(chunk, "summary");
  if (!summary.empty()) lines.emplace_back(summary);

  const std::string_view content = chunk_fields::text(chunk, "content");
  if (!content.empty()) {
    // Only this line is cut. The matchers below read the whole content, so a decorator or table
    // beyond the cut is still listed.
    lines.emplace_back(pystr::prefix(content, kContentCut));
    const auto decorators = patterns::decorators(content, /*with_arguments=*/true);
    if (!decorators.empty()) lines.push_back(joined("Decorators: ", decorators, ", "));
    // Each item is the raw text between the brackets, quotes included: methods=['GET', 'POST'] is
    // written as 'GET', 'POST'. Repeated lists are kept, unlike tables and exceptions.
    const auto methods = patterns::http_methods().findall(content);
    if (!methods.empty()) lines.push_back(joined("HTTP methods: ", methods, ", "));
    const auto tables = patterns::database_tables().findall(content);
    if (!tables.empty()) lines.push_back(joined("Database tables: ", patterns::distinct(tables), ", "));
    const auto raised = patterns::exceptions().findall(content);
    if (!raised.empty()) lines.push_back(joined("Exceptions: ", patterns::distinct(raised), ", "));
  }

  const std::vector<std::string> questions = generate_qa_hints(chunk);
  if (!questions.empty()) lines.push_back("Related questions: " + pystr::join(" | ", questions));

  add_keywords_line(lines, chunk_fields::field(chunk, "keywords"));

  const json::Value& start = chunk_fields::field(chunk, "start_line");
  const json::Value& end = chunk_fields::field(chunk, "end_line");
  // One present number is enough: a start of 12 without an end is written "Lines: 12-0".
  if (chunk_fields::present(start) || chunk_fields::present(end))
    lines.push_back("Lines: " + line_number(start) + "-" + line_number(end));

  return pystr::join("\n", lines);
}

}  // namespace quarrin::code
