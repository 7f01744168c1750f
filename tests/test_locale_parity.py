"""The engine answers as its host does whatever locale and time zone the
host runs in, and whenever the host changes them.

One fixed workload (locale_workload.py) runs in a fresh child host under
each setting below: the locale in the environment only (CPython then sets
LC_CTYPE alone, and takes its file-system encoding from it), the same after
locale.setlocale(LC_ALL, "") (numbers, messages and character classes
follow it too), a setlocale to another locale half-way, and zones with odd
offsets, leap seconds, or a change (TZ plus time.tzset()) half-way.

Each run is held against two things:
- the reference run, under C.UTF-8 and UTC: the same answers once the
  values bound to one run are normalised (its folder, the names its
  encoding lets it use, ids, commit and snapshot ids, local times);
- the host in the same child: folders and files are the ones os.fsencode
  names, files the host made under non-ASCII names are indexed, a name the
  encoding cannot hold fails as os.fsencode fails, OS errors carry
  os.strerror's text, local times are the host's datetime, stored JSON is
  the host's json.dumps, and what a time window ("today", "last week")
  keeps of the stored memories is what the host's date rule keeps.

What depends on the hour is held against the host in the child only, never
against the reference run: after a change of zone half-way (or past
midnight) the memories stored earlier may be from another day than the
reference run's, at some hours of every day. Each test gives one verdict at
any instant (tools/faked_clock.sh runs them under a faked clock).

The children run side by side, started together when the first test here
asks for one; locales are compiled for the session (locale_env.py), and a
run whose locale or zone this machine cannot have is skipped.
"""
from __future__ import annotations

import json
import os
import re
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

import pytest

from locale_env import LOCALES, NOT_UTF8, ChildEnv, locales, run_child, zone_unavailable  # noqa: F401

WORKLOAD = Path(__file__).resolve().parent / "locale_workload.py"


@dataclass(frozen=True)
class Setting:
    """How one child starts: LANG (or LC_ALL) naming a locale, TZ, and the
    workload's own steps (setlocale first, a change half-way)."""

    lang: Optional[str] = None
    lc_all: Optional[str] = None
    tz: str = "UTC"
    setlocale_first: bool = False
    midway: dict = field(default_factory=dict)

    def locales_used(self):
        names = [self.lang, self.lc_all, self.midway.get("setlocale")]
        return [n for n in names if n in LOCALES]

    def zones_used(self):
        return [z for z in (self.tz, self.midway.get("tz")) if z]


SETTINGS = {
    "reference": Setting(lc_all="C.UTF-8"),
    **{f"LANG={name}": Setting(lang=name) for name in NOT_UTF8},
    **{f"LANG={name}+setlocale": Setting(lang=name, setlocale_first=True) for name in LOCALES},
    "C.UTF-8, then setlocale de_DE.UTF-8": Setting(lang="C.UTF-8", midway={"setlocale": "de_DE.UTF-8"}),
    "de_DE.ISO-8859-1+setlocale, then tr_TR.ISO-8859-9": Setting(
        lang="de_DE.ISO-8859-1", setlocale_first=True, midway={"setlocale": "tr_TR.ISO-8859-9"}),
    "ru_RU.UTF-8+setlocale, then ru_RU.ISO-8859-5": Setting(
        lang="ru_RU.UTF-8", setlocale_first=True, midway={"setlocale": "ru_RU.ISO-8859-5"}),
    "TZ=right/UTC": Setting(lc_all="C.UTF-8", tz="right/UTC"),
    "TZ=Asia/Kathmandu": Setting(lc_all="C.UTF-8", tz="Asia/Kathmandu"),
    "TZ=America/St_Johns": Setting(lc_all="C.UTF-8", tz="America/St_Johns"),
    "TZ=UTC, then Asia/Kathmandu": Setting(lc_all="C.UTF-8", midway={"tz": "Asia/Kathmandu"}),
    "de_DE.UTF-8+setlocale, TZ=right/UTC": Setting(lang="de_DE.UTF-8", tz="right/UTC", setlocale_first=True),
}
OTHERS = [name for name in SETTINGS if name != "reference"]
SECTIONS = ["run", "names", "errors", "times", "numbers", "files"]


class Runs:
    """The workload's runs, started together, each answered when asked for."""

    def __init__(self, locales, folder: Path, wanted):
        self._locales = locales
        self._folder = folder
        # The runs' environment, taken here before their threads start: a
        # thread iterating os.environ while a test changes it meets a
        # KeyError.
        self._environ = dict(os.environ)
        self._pool = ThreadPoolExecutor(max_workers=max(2, len(os.sched_getaffinity(0))))
        self._futures = {name: self._pool.submit(self._run, name) for name in wanted}

    def _run(self, name):
        setting = SETTINGS[name]
        for zone in setting.zones_used():
            reason = zone_unavailable(zone)
            if reason:
                return reason
        for locale_name in setting.locales_used():
            reason = self._locales.unavailable(locale_name)
            if reason:
                return reason
        env = ChildEnv(lang=setting.lang, lc_all=setting.lc_all, tz=setting.tz,
                       locpath=str(self._locales.folder) if setting.locales_used() else None)
        config = json.dumps({"setlocale_first": setting.setlocale_first, "midway": setting.midway})
        folder = self._folder / re.sub(r"[^A-Za-z0-9.=+-]+", "_", name)
        return run_child(WORKLOAD, config, env=env, cwd=folder, environ=self._environ)

    def get(self, name):
        """The run's output; skips the test when its setting cannot be had."""
        result = self._futures[name].result()
        if isinstance(result, str):
            pytest.skip(result)
        return result

    def close(self):
        self._pool.shutdown(wait=True, cancel_futures=True)


@pytest.fixture(scope="module")
def runs(request, locales, tmp_path_factory):
    # Only the runs the selected tests read, and the reference they are held
    # against, are started.
    wanted = {"reference"}
    for item in request.session.items:
        params = getattr(getattr(item, "callspec", None), "params", {})
        if item.module is request.module and "setting" in params:
            wanted.add(params["setting"])
    started = Runs(locales, tmp_path_factory.mktemp("locale-runs"), sorted(wanted))
    yield started
    started.close()


# ---------------------------------------------------------------- normalising

UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
HEX_ID = re.compile(r"\b[0-9a-f]{40}(?:[0-9a-f]{24})?\b")
LOCAL_TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{6})?")


def normalised(result):
    """The run's answers with what is bound to the run replaced: its folder
    and the names its encoding made it choose by their role, ids and
    commit ids by their order of first appearance (so which answer names
    which record still counts), local times by their mark (the host checks
    their values in the child). Numbers keep their kind: True is not 1, nor
    1.0 the same as 1, and NaN equals NaN."""
    replacements = [(result["base"], "<base>")]
    replacements += sorted(((name, f"<{role}>") for role, name in result["names"].items()),
                           key=lambda pair: -len(pair[0]))
    seen: dict = {}

    def mark(kind):
        return lambda m: seen.setdefault(m.group(0), f"<{kind} {len(seen)}>")

    def text(s):
        for old, new in replacements:
            s = s.replace(old, new)
        s = UUID.sub(mark("id"), s)
        s = HEX_ID.sub(mark("hex"), s)
        return LOCAL_TIME.sub("<local time>", s)

    def walk(value):
        if isinstance(value, dict):
            return {text(k): walk(v) for k, v in value.items()}
        if isinstance(value, list):
            return [walk(v) for v in value]
        if isinstance(value, str):
            return text(value)
        if isinstance(value, (bool, float)):
            return (type(value).__name__, repr(value))
        return value

    return walk(result["answers"])


def comparable(answers, other):
    """`answers` without the code files the other run has no file for: each
    run indexes only the names its encoding holds."""
    answers = dict(answers)
    answers["code"] = {path: v for path, v in answers["code"].items() if path in other["code"]}
    return answers


def differences(got, want, where=""):
    """Where two normalised answers differ, as readable lines."""
    if isinstance(got, dict) and isinstance(want, dict):
        out = []
        for key in list(want) + [k for k in got if k not in want]:
            if key not in got or key not in want:
                out.append(f"{where}/{key}: only in {'the reference' if key in want else 'this run'}")
            else:
                out += differences(got[key], want[key], f"{where}/{key}")
        return out
    if isinstance(got, list) and isinstance(want, list) and len(got) == len(want):
        return [line for i, (g, w) in enumerate(zip(got, want)) for line in differences(g, w, f"{where}[{i}]")]
    return [] if got == want else [f"{where}: {shown(got)}\n    reference: {shown(want)}"]


def shown(value, width=600):
    text = repr(value)
    return text if len(text) <= width else text[:width] + f"... ({len(text)} characters)"


def side_by_side(engine, host):
    """Two values that differ; of two long texts (a stored file), the part
    around their first difference."""
    if isinstance(engine, str) and isinstance(host, str) and max(len(engine), len(host)) > 200:
        at = next((i for i, (a, b) in enumerate(zip(engine, host)) if a != b), min(len(engine), len(host)))
        start = max(0, at - 60)
        return (f"    first difference at character {at}\n    engine: ...{engine[start:at + 60]!r}\n"
                f"    host:   ...{host[start:at + 60]!r}")
    return f"    engine: {shown(engine)}\n    host:   {shown(host)}"


# ---------------------------------------------------------------- tests


@pytest.mark.parametrize("setting", OTHERS)
def test_answers_equal_the_reference_runs(runs, setting):
    got = normalised(runs.get(setting))
    want = normalised(runs.get("reference"))
    assert set(got["code"]) <= set(want["code"]) and "plain.py" in got["code"]
    found = differences(comparable(got, want), comparable(want, got))
    assert not found, f"{len(found)} answers differ from the reference run:\n" + "\n".join(found[:40])


@pytest.mark.parametrize("section", SECTIONS)
@pytest.mark.parametrize("setting", list(SETTINGS))
def test_engine_agrees_with_the_host_in_the_same_process(runs, setting, section):
    result = runs.get(setting)
    rows = [row for row in result["agree"] if row[0] == section]
    if section in ("times", "files"):
        assert rows, f"nothing of {section} was checked: the engine's files are not where the host looks"
    found = [f"{label}:\n{side_by_side(engine, host)}" for _, label, engine, host in rows if engine != host]
    assert not found, f"{len(found)} of {len(rows)} differ from the host ({result['encoding']}):\n" + "\n".join(
        found[:30])


# The file-system encoding CPython takes from each locale at start-up.
ENCODINGS = {"de_DE.ISO-8859-1": "iso8859-1", "tr_TR.ISO-8859-9": "iso8859-9", "ru_RU.ISO-8859-5": "iso8859-5",
             "ja_JP.EUC-JP": "euc_jp"}


@pytest.mark.parametrize("setting", list(SETTINGS))
def test_each_run_starts_under_its_setting(runs, setting):
    """The settings reach the children: each locale's run has that locale's
    file-system encoding and chooses a non-ASCII name it can hold, a
    leap-second zone's run meets its second 60, and the reference indexes
    every file of the project."""
    result = runs.get(setting)
    chosen = SETTINGS[setting]
    assert result["encoding"] == ENCODINGS.get(chosen.lang or chosen.lc_all, "utf-8")
    assert result["names"]["memory root"] == ("данные-памяти" if result["encoding"] == "iso8859-5" else "café-daten")
    if chosen.tz.startswith("right/"):
        assert [row for row in result["agree"] if row[1].startswith("the leap second")]
    if setting == "reference":
        assert len(result["answers"]["code"]) == 8
