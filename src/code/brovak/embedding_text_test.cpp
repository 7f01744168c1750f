/*
 * Checks the complete embedding text of one method chunk, and the keyword list that enrichment
 * writes back into a chunk. Both compare whole results, so a change in the order of lines or rules
 * fails here.
 */
#include "code/brovak/embedding_text.h"

#include <gtest/gtest.h>

#include "code/brovak/keyword_enrichment.h"
#include "common/json_reader.h"

namespace quarrin::code {
namespace {

// Three questions from the dotted name and two from the accounts table fill the limit of five, so
// the security questions that "password" in the content would add do not appear. The keywords are
// printed as given, since nothing enriches them here.
TEST(EmbeddingText, WorkedExampleOfAMethodChunk) {
  const json::Value chunk = json::parse(R"J({
    "name": "AuthService.login", "type": "method",
    "summary": "Checks the password and issues a signed token.",
    "content": "line:12 @app.route('/login', methods=['POST']) line:13 def login(self, user, password): line:14 row = db.query('accounts', user) line:15 if not row: raise AuthError(user) line:16 return make_token(row)",
    "keywords": ["login", "auth", "accounts", "accounts_table"],
    "start_line": 12, "end_line": 16})J");
  EXPECT_EQ(prepare_embedding_text(chunk),
            "method AuthService.login\n"
            "Method login of class AuthService\n"
            "Checks the password and issues a signed token.\n"
            "line:12 @app.route('/login', methods=['POST']) line:13 def login(self, user, password): line:14 row = "
            "db.query('accounts', user) line:15 if not row: raise AuthError(user) line:16 return make_token(row)\n"
            "Decorators: @app.route('/login', methods=['POST'])\n"
            "HTTP methods: 'POST'\n"
            "Database tables: accounts\n"
            "Exceptions: AuthError\n"
            "Related questions: What does login do? | How does login work? | How does AuthService handle login? | "
            "Which functions interact with the accounts table? | How is the accounts table used?\n"
            "Keywords: login, auth, accounts, accounts_table\n"
            "Lines: 12-16");
}

// "Zed" comes first with its case kept, and "x" is dropped as too short. The name gives its words,
// then "myclass.do" from the split at "_", then "myclass" and "do_work" from the split at ".";
// repeats such as "work" keep their first place. Content, summary and type follow with "keyerror",
// "uses", "jwt" and "method".
TEST(EmbeddingText, KeywordsComeInTheOrderFirstDerived) {
  json::Value chunk = json::parse(R"({"keywords": ["Zed", "x"], "name": "MyClass.do_work", "type": "method",
                                      "content": "raise KeyError", "summary": "Uses JWT"})");
  // Changes the chunk in place, so the list is read back from the same map.
  enrich_keywords(chunk);
  EXPECT_EQ(chunk.at("keywords"),
            json::parse(R"(["Zed", "MyClass.do_work", "my", "class", "do", "work", "myclass.do", "myclass",
                            "do_work", "keyerror", "uses", "jwt", "method"])"));
}

}  // namespace
}  // namespace quarrin::code
