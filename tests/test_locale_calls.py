"""Texts the C library words by the locale or the zone equal the host's own,
whatever locale and zone the host runs in: OS error texts (os.strerror),
numbers in messages, and local times under a zone that counts leap seconds.

Each case runs a fresh interpreter, because CPython reads the locale from
the environment when it starts: under the environment alone, and after a
mid-run locale.setlocale(). The child compares the engine's texts with the
host's own in the same process and locale. Locales are compiled with
localedef into a folder of this module's (LOCPATH), so no root is needed.
"""
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import quarrin_mcp
from locale_env import locales  # noqa: F401

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(quarrin_mcp.__file__)))

# Single-byte and multi-byte character sets other than UTF-8 are where
# bytes taken for UTF-8 go wrong.
NEEDED = ["ru_RU.ISO-8859-5", "ja_JP.EUC-JP", "de_DE.ISO-8859-1", "de_DE.UTF-8"]
RIGHT_UTC = Path("/usr/share/zoneinfo/right/UTC")

# Everything that would let the parent's settings decide the child's.
_INHERITED = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
              "LC_MESSAGES", "TZ", "LOCPATH", "PYTHONUTF8", "PYTHONCOERCECLOCALE", "PYTHONIOENCODING")


@pytest.fixture(scope="module")
def locpath(locales):
    """A LOCPATH folder holding every locale the cases need."""
    for name in NEEDED:
        folder = locales.require(name)
    return folder


def translated(language):
    """Skips unless glibc's messages are installed in `language`."""
    if not Path(f"/usr/share/locale/{language}/LC_MESSAGES/libc.mo").is_file():
        pytest.skip(f"glibc's {language} messages are not installed (Debian package libc-l10n)")


def run_child(code, **env):
    """Runs `code` in a fresh host under exactly the locale settings in `env`
    and returns what it printed as JSON."""
    base = {k: v for k, v in os.environ.items() if k not in _INHERITED}
    base["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", _PRELUDE + textwrap.dedent(code)], capture_output=True,
                          env=dict(base, **env), timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout)


# The child's workloads. Each case is an (engine, host) pair of texts: the
# engine's answer and what the host's own functions give in the same state.
_PRELUDE = textwrap.dedent("""
    import datetime, errno, json, locale, os, socket, struct, sys, tempfile, threading, time
    from pathlib import Path
    from quarrin_mcp import _parity
    from quarrin_mcp.nimbrel_coding import corvane

    WORK = Path(tempfile.mkdtemp())
    (WORK / "file").write_bytes(b"x")

    def failure(call, *args):
        try:
            call(*args)
        except OSError as e:
            return e
        raise AssertionError(f"{call} did not fail")

    def os_error_cases():
        cases = []
        for engine_call, host_call, path in [
            (_parity.make_dir, os.mkdir, WORK / "file" / "sub"),        # ENOTDIR
            (_parity.read_file, open, WORK / "missing"),                 # ENOENT
            (_parity.make_dir, os.mkdir, WORK),                          # EEXIST
        ]:
            engine, host = failure(engine_call, str(path)), failure(host_call, str(path))
            cases.append([[type(engine).__name__, engine.errno, engine.strerror, str(engine)],
                          [type(host).__name__, host.errno, host.strerror, str(host)]])
        # A public module's failure: its text is the host's os.strerror().
        engine = failure(corvane.CodingContextStore, str(WORK / "file" / "root"))
        cases.append([engine.strerror, os.strerror(engine.errno)])
        return cases

    def number_cases():
        store = corvane.CodingContextStore(str(WORK / "store"))
        cases = []
        for argument, config in [(-2, None), (0, -2.5), (0, -1e300)]:
            if config is not None:
                store._config = {"stale_days_threshold": config}
            shown = config if config is not None else argument
            try:
                store.cleanup_stale_contexts("me", argument)
            except ValueError as e:
                cases.append([str(e), f"days_threshold must not be negative, got {shown}"])
        return cases

    def all_cases():
        return {"os": os_error_cases(), "numbers": number_cases()}
""")


def assert_pairs(cases):
    for group, pairs in cases.items():
        for engine, host in pairs:
            assert engine == host, group


@pytest.mark.parametrize("name", NEEDED)
def test_texts_under_the_environments_locale(locpath, name):
    # CPython takes LC_CTYPE from the environment; the other categories
    # stay "C" until the host asks for them.
    cases = run_child("print(json.dumps(all_cases()))", LOCPATH=locpath, LC_ALL=name)
    assert_pairs(cases)


@pytest.mark.parametrize("name, language", [("ru_RU.ISO-8859-5", "ru"), ("ja_JP.EUC-JP", "ja"),
                                            ("de_DE.ISO-8859-1", "de"), ("de_DE.UTF-8", "de")])
def test_texts_after_the_host_sets_a_locale_mid_run(locpath, name, language):
    translated(language)
    cases = run_child(f"""
        before = all_cases()
        locale.setlocale(locale.LC_ALL, {name!r})
        after = all_cases()
        words = [os.strerror(errno.ENOTDIR), locale.setlocale(locale.LC_MESSAGES)]
        # Back to the start: nothing of the other locale is kept.
        locale.setlocale(locale.LC_ALL, "C.UTF-8")
        back = all_cases()
        print(json.dumps({{"before": before, "after": after, "back": back, "words": words}}))
    """, LOCPATH=locpath)
    for step in ("before", "after", "back"):
        assert_pairs(cases[step])
    # The host's own text is the translated one, so the comparison meant it.
    assert cases["words"][1] == name and cases["words"][0] != "Not a directory"
    assert cases["before"]["os"][0][1][2] == "Not a directory"
    assert cases["after"]["numbers"][0][0] == "days_threshold must not be negative, got -2"


def test_os_error_texts_while_another_thread_changes_the_locale(locpath):
    translated("ru")
    # The engine reads the text without the GIL while the host flips the
    # locale: each text is wholly one locale's, never one's words in the
    # other's character set.
    texts = run_child("""
        stop = False
        def flip():
            while not stop:
                for name in ("ru_RU.ISO-8859-5", "C.UTF-8"):
                    locale.setlocale(locale.LC_ALL, name)
        flipper = threading.Thread(target=flip)
        flipper.start()
        seen = set()
        try:
            for _ in range(400):
                seen.add(failure(_parity.make_dir, str(WORK / "file" / "sub")).strerror)
        finally:
            stop = True
            flipper.join()
        locale.setlocale(locale.LC_ALL, "ru_RU.ISO-8859-5")
        russian = os.strerror(errno.ENOTDIR)
        print(json.dumps([sorted(seen), russian]))
    """, LOCPATH=locpath)
    seen, russian = texts
    assert set(seen) <= {"Not a directory", russian}


def test_embedding_failure_line_carries_the_hosts_strerror(locpath):
    translated("ru")
    # libcurl words a reset connection with the system's strerror(), in the
    # locale's character set; the line shows it as the host's os.strerror.
    lines = run_child("""
        import contextlib, io
        from quarrin_mcp.nimbrel import embedding
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen()
        def reset_each():
            while True:
                conn, _ = server.accept()
                data = b""
                while b"\\r\\n\\r\\n" not in data:
                    data += conn.recv(65536)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()  # a reset, not an orderly close
        threading.Thread(target=reset_each, daemon=True).start()
        locale.setlocale(locale.LC_ALL, "ru_RU.ISO-8859-5")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            client = embedding.RemoteEmbeddingClient(
                api_url=f"http://127.0.0.1:{server.getsockname()[1]}/x", dimension=2)
            client.embed("t")
        print(json.dumps([err.getvalue().splitlines()[-1], os.strerror(errno.ECONNRESET)]))
    """, LOCPATH=locpath)
    line, host_text = lines
    assert host_text != "Connection reset by peer"
    assert line.startswith("[Embedding] ") and line.endswith(": " + host_text)


@pytest.fixture
def right_utc():
    if not RIGHT_UTC.is_file():
        pytest.skip("the zone right/UTC is not installed (Debian package tzdata)")


# 2016-12-31T23:59:60 UTC, the last leap second, counted by right/UTC zones:
# the epoch counts of that second's start, middle, and the ones around it.
_LEAP = 1483228826


def test_local_times_under_a_zone_with_leap_seconds(right_utc):
    pairs = run_child(f"""
        cases = []
        for micros in [({_LEAP} - 1) * 10**6, {_LEAP} * 10**6, {_LEAP} * 10**6 + 500000, ({_LEAP} + 1) * 10**6]:
            secs, frac = divmod(micros, 10**6)
            host = datetime.datetime.fromtimestamp(secs).replace(microsecond=frac)
            cases.append([_parity.iso_from_epoch_micros(micros), host.isoformat()])
            cases.append([_parity.file_stamp_from_epoch_micros(micros), host.strftime("%Y%m%dT%H%M%S.%f")])
        # time.localtime() itself does not clamp: the zone is the one meant.
        cases.append([time.localtime({_LEAP}).tm_sec, 60])
        print(json.dumps(cases))
    """, TZ="right/UTC")
    for engine, host in pairs:
        assert engine == host
    assert pairs[2][0] == "2016-12-31T23:59:59"


def test_zone_changes_mid_run_as_the_hosts_datetime_sees_them(right_utc):
    # A new TZ counts from the host's time.tzset(), for the host and the
    # engine alike.
    pairs = run_child(f"""
        def pair():
            return [_parity.iso_from_epoch_micros({_LEAP} * 10**6),
                    datetime.datetime.fromtimestamp({_LEAP}).isoformat()]
        steps = [pair()]
        os.environ["TZ"] = "right/UTC"
        steps.append(pair())
        time.tzset()
        steps.append(pair())
        os.environ["TZ"] = "Asia/Kolkata"
        time.tzset()
        steps.append(pair())
        print(json.dumps(steps))
    """, TZ="UTC")
    for engine, host in pairs:
        assert engine == host
    # Plain UTC does not count the leap second: the same count is 26 seconds
    # into 2017 there, until tzset() reads right/UTC.
    assert [host for _, host in pairs] == ["2017-01-01T00:00:26", "2017-01-01T00:00:26", "2016-12-31T23:59:59",
                                           "2017-01-01T05:30:26"]
