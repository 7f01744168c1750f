/*
 * Holds the fixed word lists and builds them into hash tables for exact look-ups. A WordTable
 * keeps its words in definition order beside buckets of positions, and a WordMap pairs one such
 * table of keys with a table of terms per key. Each accessor owns one static holder and hands it a
 * lambda that builds the table, so its callers share one object through a const reference.
 * Look-ups compare bytes and neither lower-case nor stem, so a word must arrive in the form the
 * lists use.
 */
#include "code/quenlo/query_vocabulary.h"

#include <functional>

#include "common/lazy_value.h"

namespace quarrin::code::quenlo {

namespace {

// Gives the smallest power of two that is at least 8 and at least 2n, so a bucket holds half a
// word or less on average. The 81 filler words need 162, which 128 misses, so they get 256
// buckets. The floor of 8 also gives an empty list a bucket to look in.
size_t bucket_count_for(size_t n) {
  size_t b = 8;
  while (b < n * 2) b *= 2;
  return b;
}

}  // namespace

// Buckets hold positions in `unique`, not in the incoming list, and `unique` becomes words_ at the
// end, so position i in a bucket is word i of words().
WordTable::WordTable(std::vector<std::string> words) : words_(std::move(words)) {
  // Duplicates would count once in a set: keep the first.
  std::vector<std::string> unique;
  buckets_.assign(bucket_count_for(words_.size()), {});
  for (std::string& w : words_) {
    // The mask stands in for a remainder only because the bucket count is a power of two.
    // contains() must use the same hash and mask, or stored words would not be found.
    std::vector<size_t>& bucket = buckets_[std::hash<std::string_view>{}(w) & (buckets_.size() - 1)];
    bool seen = false;
    // Different words can share a bucket, so the texts themselves decide what is a duplicate.
    for (size_t i : bucket) seen = seen || unique[i] == w;
    if (seen) continue;
    // Recorded before the push, while size() is still the position the word is about to take.
    bucket.push_back(unique.size());
    unique.push_back(std::move(w));
  }
  words_ = std::move(unique);
}

// Compares the word with the entries of its one bucket only. It takes a view, so a look-up builds
// no string.
bool WordTable::contains(std::string_view word) const noexcept {
  const std::vector<size_t>& bucket = buckets_[std::hash<std::string_view>{}(word) & (buckets_.size() - 1)];
  for (size_t i : bucket) {
    if (words_[i] == word) return true;
  }
  return false;
}

namespace {

// Copies the keys and leaves the entries whole, because the WordMap constructor moves the terms
// out of them afterwards.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, terms] : entries) keys.push_back(key);
  return keys;
}

}  // namespace

// Keys must be distinct. keys_ would drop a repeated key while values_ still gained a table for
// it, and every later key would then pair with the wrong terms.
WordMap::WordMap(std::vector<std::pair<std::string, std::vector<std::string>>> entries) : keys_(keys_of(entries)) {
  for (auto& [key, terms] : entries) values_.emplace_back(std::move(terms));
}

// Asks the hash first, so a word that is no key costs one bucket. Only a hit walks the keys, to
// learn the position that contains() does not report. The pointer leads into values_ and is good
// only while the map lives.
const WordTable* WordMap::find(std::string_view key) const noexcept {
  const std::vector<std::string>& keys = keys_.words();
  if (!keys_.contains(key)) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values_[i];
  }
  return nullptr;
}

const WordTable& stop_words() {
  // constinit has the compiler reject a holder that needs run-time initialisation, so the
  // declaration runs no code and the lambda passed to get() makes the table. The other accessors
  // follow the same pattern.
  static constinit LazyValue<const WordTable> table;
  return table.get([] {
    return WordTable({
        "is", "the", "a", "an", "and", "or", "in", "on", "with", "how", "what", "where", "to", "for", "of",
        "can", "you", "explain", "from", "pull", "context", "only", "which", "does", "do", "that", "this", "it",
        "but", "not", "at", "by", "are", "be", "been", "has", "have", "was", "were", "show", "me", "all",
        "about", "tell", "describe", "give", "find", "list", "get", "there", "when", "if", "then", "so", "also",
        "my", "i", "we", "us", "our", "your", "its", "any", "some", "each", "every", "just", "need", "want",
        "like", "use", "used", "using", "would", "could", "should", "will", "shall", "may", "might", "must",
    });
  });
}

// "all", "every", "list" and "show" are filler words too, so a test for a broad question has to
// see the words before stop_words() is used to drop any.
const WordTable& broad_intent_signals() {
  static constinit LazyValue<const WordTable> table;
  return table.get([] {
    return WordTable(
        {"all", "every", "list", "show", "related", "overview", "relevant", "associated", "connected", "involved"});
  });
}

// A term may be a key itself, as "authentication" is under "auth", or even repeat its own key, as
// "json" does. find() returns just the direct terms, so following them further is up to the
// caller.
const WordMap& concept_map() {
  static constinit LazyValue<const WordMap> map;
  return map.get([] {
    return WordMap({
        {"security", {"hash", "sha256", "token", "authentication", "password", "secret", "login", "secure",
                      "permissions", "credentials", "hashed_key", "bcrypt", "jwt", "rate_limit", "throttle",
                      "validation", "oauth", "encrypt", "decrypt", "ssl", "tls", "certificate", "verify",
                      "authorize", "authorisation", "authorization"}},
        {"auth", {"login", "authentication", "password", "token", "session", "oauth", "credentials",
                  "sign_in_with_password", "jwt", "bcrypt", "verify"}},
        {"authentication", {"login", "password", "oauth", "token", "session", "credentials",
                            "sign_in_with_password", "flask-login", "jwt", "bcrypt"}},
        {"authorization", {"oauth", "permissions", "token", "rls", "role", "login_required"}},
        {"infrastructure", {"flask", "gevent", "socketio", "server", "render", "daemon", "blueprint",
                            "initialization", "monkey_patch", "keep-alive"}},
        {"devops", {"render", "daemon", "ping", "keep-alive", "server", "health", "timer", "background", "thread"}},
        {"deployment", {"render", "server", "keep-alive", "daemon", "health", "ping"}},
        {"database", {"supabase", "table", "query", "insert", "upsert", "select", "rls", "profiles", "client",
                      "migration", "schema", "sql", "engine", "rollback", "sqlalchemy"}},
        {"persistence", {"supabase", "database", "table", "insert", "store", "save", "json"}},
        {"storage", {"supabase", "database", "json", "file", "upload", "save", "memory", "rag", "cache", "redis"}},
        {"schema", {"migration", "table", "column", "alter", "create", "drop", "rollback", "version_control",
                    "up_sql", "down_sql"}},
        {"cache", {"memoize", "memoization", "ttl", "decorator", "redis", "lru", "caching", "in_memory",
                   "performance", "cache_result"}},
        {"performance", {"cache", "memoize", "ttl", "optimize", "speed", "latency", "profiling", "benchmark",
                         "async", "concurrent"}},
        {"memoization", {"cache", "memoize", "decorator", "ttl", "lru", "caching", "cache_result", "performance",
                         "in_memory"}},
        {"onboarding", {"register", "signup", "login", "profile", "dashboard", "welcome"}},
        {"experience", {"user", "page", "template", "render", "form", "dashboard", "explore"}},
        {"validation", {"validate", "regex", "email", "password", "check", "form", "username_unique", "whitelist",
                        "extension_validation", "pattern", "format"}},
        {"sanitization", {"strip", "lower", "clean", "validate", "escape", "html_escape", "regex"}},
        {"api", {"endpoint", "route", "json", "post", "get", "request", "response", "api_key", "rest",
                 "rate_limit", "throttle", "middleware"}},
        {"rest", {"endpoint", "route", "json", "post", "get", "request", "response"}},
        {"json", {"jsonify", "json", "response", "api", "parse", "data"}},
        {"response", {"return", "jsonify", "render_template", "redirect", "flash"}},
        {"redirect", {"redirect", "url_for", "flash", "agent_detail", "login_google"}},
        {"rate_limit", {"throttle", "ratelimiter", "redis", "middleware", "sliding_window", "max_requests",
                        "client_ip", "api"}},
        {"throttle", {"rate_limit", "ratelimiter", "redis", "middleware", "api"}},
    });
  });
}

// Inflected forms need their own entries because look-ups are exact: "expire" and "expires" are
// both keys, while "expired" finds nothing. No key here is also in concept_map(), but terms can
// be: "protect" leads to "security", which is a concept.
const WordMap& synonym_map() {
  static constinit LazyValue<const WordMap> map;
  return map.get([] {
    return WordMap({
        {"forget", {"reset", "forgot", "recover", "lost"}},
        {"forgot", {"reset", "forget", "recover", "lost"}},
        {"protect", {"security", "rate_limit", "throttle", "guard", "defend"}},
        {"overwhelm", {"rate_limit", "throttle", "ddos", "overload", "flood"}},
        {"expire", {"expiry", "ttl", "refresh", "timeout", "renew"}},
        {"expires", {"expiry", "ttl", "refresh", "timeout", "renew"}},
        {"renew", {"refresh", "expiry", "extend", "token"}},
        {"version", {"migration", "version_control", "rollback", "schema"}},
        {"versioned", {"migration", "version_control", "rollback", "schema"}},
        {"memoize", {"cache", "caching", "memoization", "decorator", "ttl"}},
        {"optimize", {"performance", "cache", "speed", "efficient"}},
        {"manage", {"manager", "handler", "controller", "orchestrator"}},
        {"managed", {"manager", "handler", "controller", "orchestrator"}},
        {"interact", {"query", "insert", "update", "delete", "call", "invoke"}},
        {"change", {"update", "modify", "alter", "migration", "edit"}},
        {"changes", {"update", "modify", "alter", "migration", "edit"}},
        {"expensive", {"performance", "cache", "optimize", "slow", "heavy"}},
    });
  });
}

// Look up the extension with its dot and in lower case: ".py" is found, "py" and ".PY" are not.
const WordTable& file_extensions() {
  static constinit LazyValue<const WordTable> table;
  return table.get([] {
    return WordTable({".py", ".js", ".ts", ".jsx", ".tsx", ".java", ".go", ".rs", ".rb", ".php", ".c", ".cpp",
                      ".h", ".hpp", ".cs", ".swift", ".kt", ".scala", ".vue", ".svelte", ".html", ".css", ".scss",
                      ".json", ".yaml", ".yml", ".toml", ".xml", ".md", ".txt", ".sh", ".bash", ".sql", ".r", ".m",
                      ".lua", ".zig"});
  });
}

// Singular and plural are separate entries, except "import", which has no plural here.
const WordTable& type_query_words() {
  static constinit LazyValue<const WordTable> table;
  return table.get([] {
    return WordTable({"class", "function", "module", "block", "import", "classes", "functions", "modules", "blocks",
                      "method", "methods"});
  });
}

}  // namespace quarrin::code::quenlo
