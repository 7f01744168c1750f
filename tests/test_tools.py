"""The project's own tools tell what is wrong: the stub command before any
build, the check of the installed package's file list, and the end's rules
over the C++ sources (waits marked, catch-alls that let the forced unwind
through)."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import check_installed  # noqa: E402


@pytest.mark.parametrize("command", ["generate", "list", "allowlist"])
def test_the_stub_command_before_a_build_says_where_it_looked(tmp_path, command):
    (tmp_path / "quarrin_mcp").mkdir()
    (tmp_path / "quarrin_mcp" / "__init__.py").write_text("")
    env = dict(os.environ, QUARRIN_PACKAGE_ROOT=str(tmp_path))
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "stub_modules.py"), command],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode != 0
    assert "no built modules found" in done.stderr
    assert str(tmp_path / "quarrin_mcp") in done.stderr
    assert done.stdout == ""
    assert sorted(os.listdir(tmp_path / "quarrin_mcp")) == ["__init__.py"]  # nothing written


SO = ".cpython-311-x86_64-linux-gnu.so"


@pytest.mark.parametrize("files,problems", [
    # What a wheel should hold: each extension module with its stub, the
    # core library and Python modules without one.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/py.typed", "quarrin_mcp/libquarrin_nimbrel_core.so",
      f"quarrin_mcp/plovis{SO}", "quarrin_mcp/plovis.pyi",
      f"quarrin_mcp/nimbrel/dravik{SO}", "quarrin_mcp/nimbrel/dravik.pyi",
      "quarrin_mcp-0.1.0.dist-info/RECORD"], []),
    # A stub shipped alone, as the benchmark helper's was.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/_json_timing.pyi"],
     ["quarrin_mcp/_json_timing.pyi ships without its module"]),
    # A module without its stub, whatever its ABI tag.
    (["quarrin_mcp/__init__.py", "quarrin_mcp/nimbrel/x.abi3.so", "quarrin_mcp/nimbrel/y.so"],
     ["quarrin_mcp/nimbrel/x.abi3.so ships without its stub", "quarrin_mcp/nimbrel/y.so ships without its stub"]),
    # A stub beside a Python module or package is paired.
    (["quarrin_mcp/a.py", "quarrin_mcp/a.pyi", "quarrin_mcp/b/__init__.py", "quarrin_mcp/b.pyi"], []),
])
def test_the_installed_file_list_pairs_stubs_and_modules(files, problems):
    assert check_installed.unpaired(files) == problems


WAIT_CASES = [
    # (source line, whether the end's rules take it)
    ("cv.wait(lock, [&] { return done; });", False),
    ("host_exit::marked_wait(lock, [&] { cv.wait(lock, [&] { return done; }); });", True),
    ("std::this_thread::sleep_for(pause);", False),
    ("host_exit::marked_wait([] { std::this_thread::sleep_for(pause); });", True),
    ("wait_without_gil([] { std::this_thread::sleep_for(pause); });", True),  # marks it itself
    ("host_exit::marked_wait([] {}); cv.wait(lock);", False),  # beside the helper, not in it
    ("if (::flock(fd, LOCK_EX) == 0) return true;", False),
    ("if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;", True),  # no wait
    ("::flock(fd, LOCK_UN);", True),
    ("::fcntl(fd, F_SETLKW, &range);", False),
    ("::fcntl(fd, F_OFD_SETLKW, &range);", False),
    ("::fcntl(fd, F_SETLK, &range);", True),  # no wait
    ("::lockf(fd, F_LOCK, 0);", False),
    ("::lockf(fd, F_TLOCK, 0);", True),  # no wait
    ("rc = curl_easy_perform(h);", False),
    ("if (!mu.try_lock_until(deadline)) return false;", False),
    ("if (!mu.try_lock_for(pause)) return false;", False),
    ("if (!lock.try_lock_for_seconds(left)) return false;", True),  # the engine's own, marked inside
    ("worker.join();", False),
    ("worker->join();", False),
    ("pool->wait(lock);", False),
    ("pool->wait();", True),  # a call that marks its own waits
    ("run.wait();", True),
    ("::pthread_cond_wait(&cond, &mu);", False),
    ("::pthread_cond_timedwait(&cond, &mu, &at);", False),
    ("::poll(fds, 1, -1);", False),
    ("std::future<int> answer = std::async([] { return 1; });", False),
    ("host_exit::marked_wait([] { std::promise<void> kept; });", False),  # refused wherever it is
    ("// cv.wait(lock) in a comment", True),
    ('const char* shown = "cv.wait(lock)";', True),  # a string is no code
]


def end_rules(tmp_path, source, name="sample.cpp"):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(source)
    done = subprocess.run(["bash", os.path.join(ROOT, "tools", "wait_rule.sh"), str(path)],
                          capture_output=True, text=True)
    named = sorted({int(line.split(":")[1]) for line in done.stderr.splitlines() if line.startswith(f"{path}:")})
    assert done.returncode == (1 if named else 0), done.stdout + done.stderr
    return named


@pytest.mark.parametrize("line, clean", WAIT_CASES, ids=[c[0] for c in WAIT_CASES])
def test_the_wait_rule_fails_on_a_wait_outside_the_marking_helper(tmp_path, line, clean):
    assert end_rules(tmp_path, "void f() {\n  " + line + "\n}\n") == ([] if clean else [2])


@pytest.mark.parametrize("name, clean", [
    ("src/common/file_io.cpp", True),  # the closer's thread, which never makes a core call
    ("src/common/worker_pool.cpp", False),
    ("src/memory/file_io.cpp", False),
])
def test_the_idle_wait_marks_only_in_the_closers_file(tmp_path, name, clean):
    line = "host_exit::idle_wait([&] { ready.wait(guard, [this] { return count != 0; }); });"
    assert end_rules(tmp_path, "void f() {\n  " + line + "\n}\n", name) == ([] if clean else [2])


@pytest.mark.parametrize("name, line, clean", [
    ("src/common/file_io.cpp", "std::thread([this] { run(); }).detach();", False),
    ("src/common/worker_pool.cpp", "std::jthread worker(body);", False),
    ("src/memory/embedding/client.cpp", "::pthread_create(&thread, nullptr, &main, arg);", False),
    ("src/common/worker_pool.cpp", "std::thread::id owner = std::this_thread::get_id();", True),
    ("src/common/worker_pool.cpp", "thread_start::start(kEntry, start);", True),
    ("src/common/thread_start.cpp", "::pthread_create(&thread, &attr, &thread_main, &handover);", True),
])
def test_the_start_rule_refuses_a_thread_started_outside_the_helper(tmp_path, name, line, clean):
    assert end_rules(tmp_path, "void f() {\n  " + line + "\n}\n", name) == ([] if clean else [2])


SPANNING = [
    # (source, the lines the rules name)
    ("void f() {\n  cv.wait(\n      lock, [&] { return done; });\n}\n", [2]),
    ("void f() {\n  cv.wait_for(lock,\n              pause);\n}\n", [2]),
    ("void f() {\n  host_exit::marked_wait(\n      guard, [&] {\n        return cv.wait_for(guard, pause);\n"
     "      });\n}\n", []),
    ("void f() {\n  if (::flock(fd,\n              LOCK_EX) == 0) return;\n}\n", [2]),
    ("void f() {\n  ::flock(fd,\n          LOCK_EX | LOCK_NB);\n}\n", []),
    ("void f() {\n  /* cv.wait(lock);\n     sleep(1); */\n}\n", []),
    ('void f() {\n  auto re = R"(cv.wait(x) ")";\n  worker.join();\n}\n', [3]),
]


@pytest.mark.parametrize("source, lines", SPANNING, ids=range(len(SPANNING)))
def test_the_wait_rule_reads_a_call_across_lines(tmp_path, source, lines):
    assert end_rules(tmp_path, source) == lines


CATCH_ALLS = [
    # (the handlers of a try around a call that may run host code, whether the rules take them)
    ("catch (...) { failed = true; }", False),
    ("catch (...) {\n    cleanup();\n    throw;\n  }", True),  # rethrows
    ("catch (const std::exception& e) { note(e); } catch (...) { failed = true; }", False),
    ("catch (abi::__forced_unwind&) {\n    throw;\n  } catch (const std::exception& e) {\n    note(e);\n"
     "  } catch (...) {\n    failed = true;\n  }", True),
    ("catch (abi::__forced_unwind&) { host_exit::park(); } catch (...) { failed = true; }", True),
    ("catch (...) { failed = true; } catch (abi::__forced_unwind&) { throw; }", False),  # too late
]


@pytest.mark.parametrize("handlers, clean", CATCH_ALLS, ids=range(len(CATCH_ALLS)))
def test_a_catch_all_lets_the_forced_unwind_through(tmp_path, handlers, clean):
    named = end_rules(tmp_path, "void f() {\n  try {\n    run();\n  } " + handlers + "\n}\n")
    assert (named == []) == clean, named


def test_the_engine_keeps_the_wait_rule():
    done = subprocess.run(["bash", os.path.join(ROOT, "tools", "wait_rule.sh")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
