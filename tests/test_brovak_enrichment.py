"""The builder's chunk helpers: keyword enrichment, the embedding text and
the question hints."""
import copy

import pytest

brovak = pytest.importorskip("quarrin_mcp.nimbrel_coding.brovak")
Brovak = brovak.Brovak


def keywords(chunk):
    return Brovak._enrich_keywords(dict(chunk))["keywords"]


# -- keyword enrichment

ROUTE = "line:1 @app.route('/api/users/<int:id>', methods=['GET', 'POST'])"


@pytest.mark.parametrize("chunk, expected", [
    ({}, set()),
    ({"keywords": ["Auth", "x", "self", "Self"]}, {"Auth", "Self"}),
    ({"keywords": ["a1", "a1"], "type": "a1"}, {"a1"}),
    ({"name": "MyClass.do_work", "type": "method"},
     {"MyClass.do_work", "my", "class", "do", "work", "myclass.do", "myclass", "do_work", "method"}),
    ({"name": "HTTPServer"}, {"HTTPServer", "http", "server"}),
    ({"name": "IOError"}, {"IOError", "io", "error"}),
    ({"name": "user_ID"}, {"user_ID", "user", "id"}),
    ({"name": "parseXML"}, {"parseXML", "parse", "xml"}),
    ({"name": "parseXML.run"}, {"parseXML.run", "parse", "run", "parsexml"}),
    ({"name": "getID2"}, {"getID2", "get"}),
    ({"name": "getHTTPResponse"}, {"getHTTPResponse", "get", "http", "response"}),
    ({"name": "README.md", "type": "file"}, {"README.md", "md", "readme", "file"}),
    ({"content": ROUTE}, {"app.route", "/api/users/<int:id>", "api", "users", "<int:id>", "get", "post", "app", "route"}),
    ({"content": ROUTE.replace("'", '"')}, {"app.route", "/api/users/<int:id>", "api", "users", "<int:id>", "app", "route"}),
    ({"content": "line:7 rows = db.query('users')"}, {"users", "users_table", "db", "query"}),
    ({"content": "line:1 from pkg.models import Widget line:2 import os.path"}, {"models", "widget", "path"}),
    ({"content": "line:1 except Exception as e: line:2 raise ValueError('bad') line:3 except (KeyError, ValueError):"},
     {"exception", "valueerror"}),
    ({"content": "line:1 self.store.cache_chunk(x) line:2 self.run() line:3 cls.make() line:4 x.y()"},
     {"store", "cache_chunk", "run", "make"}),
    ({"summary": "Handles JWT auth via the REST Api"}, {"handles", "api", "jwt", "rest"}),
    ({"summary": "Returns None when True"}, {"returns"}),
    ({"keywords": "auth"}, set()),
    ({"name": "", "content": None, "summary": 0, "type": []}, set()),
    # ASCII-only word rules, Unicode \\w in the content rules
    ({"name": "Ünïcode_Wörd", "content": "@Dé.Cor λ.μ(x) αβ.γδ(y)"},
     {"Ünïcode_Wörd", "code", "rd", "ünïcode", "wörd", "dé.cor", "αβ", "γδ"}),
])
def test_keyword_examples(chunk, expected):
    got = keywords(chunk)
    assert len(got) == len(set(got)) and set(got) == expected


def test_keywords_come_in_the_order_first_derived():
    # The chunk's own first, then name, content, summary and type rules: the
    # embedding text, its cache key and its vector are the same in every run.
    chunk = {"keywords": ["Zed"], "type": "Method", "summary": "Uses JWT", "content": "raise KeyError",
             "name": "MyClass.do_work"}
    assert keywords(chunk) == ["Zed", "MyClass.do_work", "my", "class", "do", "work", "myclass.do", "myclass",
                               "do_work", "keyerror", "uses", "jwt", "method"]


def test_enrich_keywords_changes_the_given_dict_in_place():
    chunk = {"name": "run", "keywords": ["x1"], "other": object()}
    assert Brovak._enrich_keywords(chunk) is chunk
    assert list(chunk) == ["name", "keywords", "other"] and chunk["keywords"] == ["x1", "run"]
    fresh = {"name": "go"}
    Brovak._enrich_keywords(fresh)
    assert list(fresh) == ["name", "keywords"]


@pytest.mark.parametrize("chunk, message", [
    ({"keywords": None}, "chunk field 'keywords' must be a list of str, not NoneType"),
    ({"keywords": ["ok", 5]}, "chunk field 'keywords' must hold only str, not int"),
    ({"keywords": 3}, "chunk field 'keywords' must be a list of str, not int"),
    ({"name": 5}, "chunk field 'name' must be str, not int"),
    ({"content": ["x"]}, "chunk field 'content' must be str, not list"),
    ({"summary": {"a": 1}}, "chunk field 'summary' must be str, not dict"),
    ({"type": 1.5}, "chunk field 'type' must be str, not float"),
])
def test_keyword_errors_leave_the_chunk_unchanged(chunk, message):
    before = copy.deepcopy(chunk)
    with pytest.raises(TypeError) as e:
        Brovak._enrich_keywords(chunk)
    assert str(e.value) == message and chunk == before


@pytest.mark.parametrize("call", ["_enrich_keywords", "_generate_qa_hints", "_prepare_embedding_text"])
@pytest.mark.parametrize("chunk", [None, [], "name", 5])
def test_helpers_take_only_dicts(builder, call, chunk):
    with pytest.raises(TypeError) as e:
        getattr(builder, call)(chunk)
    assert str(e.value).startswith("chunk must be dict, not ")


# -- embedding text and question hints

WORKED = {
    "name": "AuthService.login",
    "type": "method",
    "summary": "Checks the password and issues a signed token.",
    "content": "line:12 @app.route('/login', methods=['POST']) line:13 def login(self, user, password): "
               "line:14 row = db.query('accounts', user) line:15 if not row: raise AuthError(user) "
               "line:16 return make_token(row)",
    "keywords": ["login", "auth", "accounts", "accounts_table"],
    "start_line": 12,
    "end_line": 16,
}


@pytest.fixture
def builder(tmp_path):
    corvane = pytest.importorskip("quarrin_mcp.nimbrel_coding.corvane")
    vontar = pytest.importorskip("quarrin_mcp.nimbrel_coding.vontar")
    return Brovak(corvane.CodingContextStore(str(tmp_path / "root")), vontar.Vontar(str(tmp_path / "root")))


def test_worked_example(builder):
    before = copy.deepcopy(WORKED)
    assert builder._prepare_embedding_text(WORKED).split("\n") == [
        "method AuthService.login",
        "Method login of class AuthService",
        "Checks the password and issues a signed token.",
        WORKED["content"],
        "Decorators: @app.route('/login', methods=['POST'])",
        "HTTP methods: 'POST'",
        "Database tables: accounts",
        "Exceptions: AuthError",
        "Related questions: What does login do? | How does login work? | How does AuthService handle login? | "
        "Which functions interact with the accounts table? | How is the accounts table used?",
        "Keywords: login, auth, accounts, accounts_table",
        "Lines: 12-16",
    ]
    assert WORKED == before


LONG = "x" * 800 + "@cache(ttl=5)" + "y" * 187


@pytest.mark.parametrize("chunk, expected", [
    ({}, ""),
    ({"type": "file", "name": "notes.md"}, "file notes.md\nMethod md of class notes"),
    ({"type": "block"}, "block"),
    ({"name": "plain"}, "plain"),
    ({"type": "class", "name": "Outer.Inner"},
     "class Outer.Inner\nMethod Inner of class Outer\n"
     "Related questions: What does the Outer.Inner class do? | How does Outer.Inner work?"),
    ({"type": "method", "name": "a.b.c"},
     "method a.b.c\nMethod c of class a.b\nRelated questions: What does c do? | How does c work? | How does a handle c?"),
    ({"content": LONG}, LONG[:600] + "\nDecorators: @cache(ttl=5)\n"
     "Related questions: How is caching used? | How to improve performance?"),
    ({"content": "@dec @dec db.query('t') x.query( 't' ) raise E raise E"},
     "@dec @dec db.query('t') x.query( 't' ) raise E raise E\nDecorators: @dec, @dec\nDatabase tables: t\n"
     "Exceptions: E\nRelated questions: Which functions interact with the t table? | How is the t table used?"),
    ({"content": "db.select('users') db.query(name)"}, "db.select('users') db.query(name)\nDatabase tables: users"),
    ({"content": "@a(x @b(y) @c(", "keywords": "ab"}, "@a(x @b(y) @c(\nDecorators: @a(x @b(y), @c\nKeywords: a, b"),
    ({"start_line": 0, "end_line": 7}, "Lines: 0-7"),
    ({"start_line": 0, "end_line": 0, "keywords": []}, ""),
    ({"start_line": None, "end_line": 3}, "Lines: 0-3"),
    ({"type": 5, "name": "n", "start_line": "4", "end_line": 2.5}, "5 n\nLines: 4-2.5"),
    ({"type": ["a", "it's"]}, "['a', \"it's\"]"),
    ({"summary": "line one\nline two"}, "line one\nline two"),
])
def test_embedding_text_cases(builder, chunk, expected):
    assert builder._prepare_embedding_text(chunk) == expected


@pytest.mark.parametrize("chunk, expected", [
    ({"type": "function", "name": "run"}, ["What does run do?", "How does run work?"]),
    ({"type": "Class", "name": "X"}, []),
    ({"content": "token = JWT.decode(x)"}, ["How is security implemented?", "What security measures are in place?"]),
    ({"content": "make_token(row); hash_id = 1"}, []),
    ({"content": "fetch(limit=5)"}, ["How are API endpoints protected?", "What prevents too many requests?"]),
    ({"content": "rate_limit()"}, []),
    ({"content": "send via SMTP"}, ["How are emails sent?"]),
    ({"summary": "Resets the user password"}, ["What happens when a user forgets their password?"]),
    ({"summary": "Refresh tokens nightly"}, ["What happens when a token expires?"]),
    ({"summary": "Runs a Migration"}, ["How are database schema changes managed?"]),
    ({"content": "db.insert('b') db.delete('a') db.update('b')"},
     ["Which functions interact with the b table?", "How is the b table used?",
      "Which functions interact with the a table?", "How is the a table used?"]),
    ({"type": "method", "name": "Svc.send", "content": "password cache throttle email"},
     ["What does send do?", "How does send work?", "How does Svc handle send?",
      "How is security implemented?", "What security measures are in place?"]),
])
def test_question_hint_cases(chunk, expected):
    assert Brovak._generate_qa_hints(chunk) == expected


@pytest.mark.parametrize("chunk", [
    {"type": "method", "name": None},
    {"type": "class", "name": 3},
    {"content": 5},
    {"summary": ["x"]},
])
def test_question_hints_refuse_fields_of_another_kind(chunk):
    with pytest.raises(TypeError):
        Brovak._generate_qa_hints(chunk)


@pytest.mark.parametrize("chunk", [
    {"name": 5},
    {"type": "x", "name": None},
    {"keywords": [1]},
    {"keywords": 7},
])
def test_embedding_text_refuses_fields_of_another_kind(builder, chunk):
    with pytest.raises(TypeError):
        builder._prepare_embedding_text(chunk)
