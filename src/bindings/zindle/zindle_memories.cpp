// Adding and searching memories, auto-remember, and the context answers and
// advisory checks.
#include <string>
#include <utility>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/zindle/zindle_parts.h"
#include "common/errors.h"
#include "memory/dravik/local_dravik.h"
#include "memory/zindle/listings.h"
#include "memory/zindle/phrase_rules.h"

namespace quarrin::bind::zindle {

namespace {

// The storage's add_memory arguments of one memory input, read with the
// defaults of an absent key; a key present with None passes None on.
struct MemoryArgs {
  // Passed to the storage twice, as content and as lossless_restatement.
  py::object restatement;
  py::object memory_type;
  py::object keywords;
  py::object persons;
  py::object entities;
  py::object topic;
  // An int or a float, never None: unlike the optional fields, check_like_storage refuses None
  // here.
  py::object importance;
  py::object metadata;
};

py::object read_key(const py::dict& item, const char* key, py::object fallback) {
  py::str name = to_py_str(key);
  // Presence of the key decides, not its value: for "topic", {} gives the fallback "" while
  // {"topic": None} gives None.
  return item.contains(name) ? py::object(item[name]) : std::move(fallback);
}

// Checks the values the way the storage's add_memory does, so a batch with a
// value of a wrong type, or nested too deep to be stored, is refused before
// any of its items is stored.
void check_like_storage(const MemoryArgs& args) {
  // The answers of these checks are dropped; what matters is that a bad value raises. They run in
  // a fixed order, so an input with several bad values is reported for the first one.
  arg_str(args.restatement, "lossless_restatement");
  arg_str(args.memory_type, "memory_type");
  for (auto [value, name] : {std::pair{&args.keywords, "keywords"}, std::pair{&args.persons, "persons"}}) {
    arg_opt_list(*value, name);
  }
  // False for None, in which case the conversion below is skipped and the JSON value stays as it
  // was constructed.
  const bool has_entities = arg_opt_list(args.entities, "entities").has_value();
  arg_opt_str(args.topic, "topic");
  // Numeric strings such as "0.5" are refused. True and False pass, because bool is a subclass of
  // int in Python.
  if (!PyLong_Check(args.importance.ptr()) && !PyFloat_Check(args.importance.ptr())) {
    throw_type_error("importance", "a number", args.importance);
  }
  arg_float(args.importance, "importance");
  const bool has_metadata = arg_opt_dict(args.metadata, "metadata").has_value();
  // Values too deep for their file are refused with the batch. A value that
  // does not convert here fails inside the storage, in its turn, as before.
  json::Value entities, metadata;
  // Conversion can fail with an engine error or with a Python one, and either ends the check
  // quietly. If entities does not convert, metadata is not examined here either.
  try {
    if (has_entities) entities = from_python(args.entities, /*text_fallback=*/false);
    if (has_metadata) metadata = from_python(args.metadata, /*text_fallback=*/false);
  } catch (const quarrin::Error&) {
    return;
  } catch (const py::error_already_set&) {
    return;
  }
  // Kept outside the try on purpose: its error has to reach the caller and stop the batch, while
  // the handlers above would swallow it.
  quarrin::dravik::LocalDravik::check_memory_nesting(entities, metadata);
}

MemoryArgs read_input(py::handle item) {
  if (!PyDict_Check(item.ptr())) throw_type_error("memories item", "dict", item);
  py::dict map = py::reinterpret_borrow<py::dict>(item);
  // The values fill the struct by position, so their order must follow the order of its fields.
  // The fallback lists and dict are created anew for each input, so no two memories share one that
  // could be changed later.
  MemoryArgs args{read_key(map, "lossless_restatement", py::str("")),
                  read_key(map, "memory_type", py::str("semantic")),
                  read_key(map, "keywords", py::list()),
                  read_key(map, "persons", py::list()),
                  read_key(map, "entities", py::list()),
                  read_key(map, "topic", py::str("")),
                  read_key(map, "importance", py::float_(0.5)),
                  read_key(map, "metadata", py::dict())};
  check_like_storage(args);
  return args;
}

// Stores every input of memories in order; every input is checked first.
py::dict add_batch(ZindleHandle& z, const std::string& agent, py::list memories) {
  std::vector<MemoryArgs> batch;
  batch.reserve(memories.size());
  // The first pass reads and checks every input and stores nothing: if the third of five is bad,
  // the call raises with none of them stored. Joining the two loops would lose that.
  for (py::handle item : memories) batch.push_back(read_input(item));
  py::str py_agent = to_py_str(agent);
  py::object add = z.store.attr("add_memory");
  py::list ids;
  for (const MemoryArgs& args : batch) {
    // An exception from the storage in this second pass ends the loop, and the items added before
    // it stay stored. All arguments go by keyword, so the names must match the storage's
    // parameters.
    ids.append(add(py::arg("agent_id") = py_agent, py::arg("content") = args.restatement,
                   py::arg("lossless_restatement") = args.restatement, py::arg("memory_type") = args.memory_type,
                   py::arg("keywords") = args.keywords, py::arg("persons") = args.persons,
                   py::arg("entities") = args.entities, py::arg("topic") = args.topic,
                   py::arg("importance") = args.importance, py::arg("metadata") = args.metadata));
  }
  py::dict out;
  out["status"] = "OK";
  out["entry_ids"] = ids;
  out["count"] = ids.size();
  return out;
}

}  // namespace

// add_memory and auto_remember both store through add_batch, so they share its checks and
// defaults. The search-based methods call the storage directly, and the last few work from the
// text through the phrase rules.
void init_memories(ZindleClass& cls) {
  cls.def(
      "add_memory",
      [](ZindleHandle& z, py::object agent_id, py::object memories) {
        std::string agent = arg_str(agent_id, "agent_id");
        // An empty list is a valid batch: the storage is not called, and the answer is OK with no
        // ids and a count of 0.
        return add_batch(z, agent, arg_list(memories, "memories"));
      },
      "Store each memory input of memories (a list of dicts) for agent_id, in order; its lossless_restatement is "
      "both content and restatement. Every input is checked before any is stored. Answers the new ids.",
      py::arg("agent_id"), py::arg("memories"));

  cls.def(
      "search_memory",
      [](ZindleHandle& z, py::object agent_id, py::object query, py::object top_k, py::object enable_reflection) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(query, "query");
        py::object k = arg_whole(top_k, "top_k");
        (void)enable_reflection;  // accepted for callers that send it; the search is the same
        py::str py_query = to_py_str(text);
        py::object hits = z.store.attr("search_memory")(to_py_str(agent), py_query, k);
        // Noted after the search has returned, so a query whose search raises is not recorded.
        // Without an open session for the agent, find gives nothing and the step is skipped.
        if (auto session = z.sessions.find(agent)) session->note_query(text);
        py::dict out;
        out["status"] = "OK";
        out["results"] = hits;
        out["count"] = py::len(hits);
        out["query"] = py_query;
        return out;
      },
      "The keyword matches of query among agent_id's memories, at most top_k, best first; the query is noted in "
      "the agent's open session. enable_reflection has no effect.",
      py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("enable_reflection") = false);

  cls.def(
      "auto_remember",
      [](ZindleHandle& z, py::object agent_id, py::object user_message) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string message = arg_str(user_message, "user_message");
        json::Value facts = quarrin::zindle::remember_facts(message);
        // The facts become Python dicts so that they can enter add_batch like a caller's own
        // input. The same list is then returned, so the caller sees what was stored.
        py::list py_facts = to_python(facts);
        const bool stored = !facts.empty();
        // With no facts the storage is left alone and stored is false. The new ids that add_batch
        // answers are not passed on. If storing raises, no answer is built.
        if (stored) add_batch(z, agent, py_facts);
        py::dict out;
        out["status"] = "OK";
        out["extracted_facts"] = py_facts.size();
        out["facts"] = py_facts;
        out["stored"] = stored;
        return out;
      },
      "Extract the facts of user_message by the phrase rules (identity, preferences, work, dates, else a long "
      "message as conversation) and store them as memories of agent_id.",
      py::arg("agent_id"), py::arg("user_message"));

  cls.def(
      "get_context_answer",
      [](ZindleHandle& z, py::object agent_id, py::object question) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(question, "question");
        // The question is not noted in a session, unlike in search_memory.
        py::object hits = z.store.attr("search_memory")(to_py_str(agent), to_py_str(text), py::arg("top_k") = 10);
        return ok_with(quarrin::zindle::context_answer(from_python(hits, /*text_fallback=*/true)));
      },
      "The texts of agent_id's ten best matches for question, with their ids and first 100 characters of "
      "content as sources. The session is left alone.",
      py::arg("agent_id"), py::arg("question"));

  cls.def(
      "should_remember",
      [](ZindleHandle&, py::object message) {
        std::string text = arg_str(message, "message");
        return to_python(quarrin::zindle::should_remember(text));
      },
      "Whether message holds something worth remembering (identity, preference, an explicit ask, work), with "
      "the reasons and a confidence. Touches no storage.",
      py::arg("message"));

  cls.def(
      "pre_response_check",
      [](ZindleHandle&, py::object user_message, py::object intended_response_topic) {
        std::string text = arg_str(user_message, "user_message");
        // Checked for its type and then ignored, so a caller who sends a wrong type still gets a
        // TypeError.
        arg_str(intended_response_topic, "intended_response_topic");
        py::dict out;
        out["status"] = "OK";
        out["reminders"] = text_list(quarrin::zindle::pre_response_reminders(text));
        out["check_memory"] = true;
        // Taken from the Python string, so it counts characters. The UTF-8 copy in text can be
        // longer: "né" counts 2 here and has 3 bytes there.
        out["user_message_length"] = py::len(user_message);
        return out;
      },
      "Reminders before answering user_message (a question about stored things, a correction). "
      "intended_response_topic has no effect.",
      py::arg("user_message"), py::arg("intended_response_topic"));

  cls.def(
      "am_i_missing_something",
      [](ZindleHandle& z, py::object about_to_say, py::object agent_id) {
        std::string text = arg_str(about_to_say, "about_to_say");
        std::optional<std::string> agent = opt_text(agent_id, "agent_id");
        // Stays 0 when agent_id is None or empty. The search is skipped then, but the text itself
        // is still checked for warnings.
        int64_t hits = 0;
        if (agent && !agent->empty()) {
          // Only the number of hits is used, not their content, and top_k asks for at most three.
          // The cast turns the unsigned length into the signed count declared above.
          hits = static_cast<int64_t>(
              py::len(z.store.attr("search_memory")(to_py_str(*agent), to_py_str(text), py::arg("top_k") = 3)));
        }
        std::vector<std::string> warnings = quarrin::zindle::missing_warnings(text, hits);
        py::dict out;
        out["status"] = "OK";
        out["warnings"] = text_list(warnings);
        out["has_issues"] = !warnings.empty();
        return out;
      },
      "Warnings about about_to_say: a question, and agent_id's memories that a search for it finds.",
      py::arg("about_to_say"), py::arg("agent_id") = py::none());
}

}  // namespace quarrin::bind::zindle
