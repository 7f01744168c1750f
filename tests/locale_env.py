"""Locales and time zones for tests that run a child host under them.

The engine must answer as the host does whatever locale and zone the host
runs in, so these tests start a fresh interpreter under each one: the
locale has to be in the environment when CPython starts (it calls
setlocale(LC_CTYPE, "") then and takes its file-system encoding from it).

Locales are compiled with `localedef` from glibc's sources (Debian package
`locales`) into a folder of this test session and handed to children as
LOCPATH, so nothing is installed system-wide and no root is needed. Each
is built the first time a test asks for it, once per session; under
pytest-xdist the workers share one folder and take turns through a lock.
A test whose locale or zone cannot be had is skipped, saying what is
missing.
"""
from __future__ import annotations

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional

import pytest

from loopback import closed_loopback_url

HERE = Path(__file__).resolve().parent

# name -> (locale source, charmap): what `localedef -i SOURCE -f CHARMAP` builds.
LOCALES = {
    "de_DE.ISO-8859-1": ("de_DE", "ISO-8859-1"),
    "tr_TR.ISO-8859-9": ("tr_TR", "ISO-8859-9"),
    "ru_RU.ISO-8859-5": ("ru_RU", "ISO-8859-5"),
    "ja_JP.EUC-JP": ("ja_JP", "EUC-JP"),
    "de_DE.UTF-8": ("de_DE", "UTF-8"),
    "tr_TR.UTF-8": ("tr_TR", "UTF-8"),
    "ru_RU.UTF-8": ("ru_RU", "UTF-8"),
    "ja_JP.UTF-8": ("ja_JP", "UTF-8"),
}
NOT_UTF8 = [name for name in LOCALES if not name.endswith(".UTF-8")]
# Locales whose codecs the engine's tables cannot hold, so the host converts
# their paths (see the file-system encoding tests): sequences longer than the
# engine tabulates (EUC-KR, GB18030), or one sequence for two characters
# (BIG5-HKSCS, the JIS X 0213 ones). Built on request only.
HOST_CONVERTED_LOCALES = {
    "ko_KR.EUC-KR": ("ko_KR", "EUC-KR"),
    "zh_CN.GB18030": ("zh_CN", "GB18030"),
    "zh_HK.BIG5-HKSCS": ("zh_HK", "BIG5-HKSCS"),
    "ja_JP.EUC-JISX0213": ("ja_JP", "EUC-JISX0213"),
    "ja_JP.SHIFT_JISX0213": ("ja_JP", "SHIFT_JISX0213"),
}

I18N = Path("/usr/share/i18n")
ZONEINFO = Path(os.environ.get("TZDIR") or "/usr/share/zoneinfo")

# What decides the locale, the zone or the text encoding of a child: taken
# from the parent's environment, they would make every child run under the
# parent's settings instead of the ones asked for.
_LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                     "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
                     "LC_MEASUREMENT", "LC_IDENTIFICATION", "TZ", "LOCPATH", "PYTHONUTF8", "PYTHONIOENCODING",
                     "PYTHONCOERCECLOCALE", "PYTHONLEGACYWINDOWSFSENCODING")


class Locales:
    """Compiled locales in one folder (a LOCPATH), built on first request."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        # Taken now, on the thread that makes the object: locales are built
        # from background threads, which must not read os.environ while a
        # test changes it.
        self._environ = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "LOCPATH")}

    def require(self, name: str) -> str:
        """The LOCPATH folder holding `name`, building it if needed; skips the
        calling test when it cannot be built here."""
        reason = self.unavailable(name)
        if reason:
            pytest.skip(reason)
        return str(self.folder)

    def unavailable(self, name: str) -> Optional[str]:
        """Why `name` cannot be had here, or None once it is built."""
        if (self.folder / name / "LC_CTYPE").is_file():
            return None
        source, charmap = LOCALES.get(name) or HOST_CONVERTED_LOCALES[name]
        localedef = shutil.which("localedef")
        if localedef is None:
            return "localedef is not installed (Debian package locales; tools/setup.sh installs it)"
        if not (I18N / "locales" / source).is_file():
            return f"no locale source {I18N / 'locales' / source} (Debian package locales)"
        if not any((I18N / "charmaps" / (charmap + ext)).is_file() for ext in ("", ".gz")):
            return f"no charmap {charmap} under {I18N / 'charmaps'} (Debian package locales)"
        with open(self.folder / f".{name}.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # another worker or thread may be building it
            if (self.folder / name / "LC_CTYPE").is_file():
                return None
            scratch = Path(tempfile.mkdtemp(prefix=f".{name}.", dir=self.folder))
            # -c: write the locale despite warnings, which some sources give
            # for charmaps that lack a few of their characters; a real
            # failure leaves no LC_CTYPE behind.
            done = subprocess.run([localedef, "-c", "-i", source, "-f", charmap, str(scratch / name)],
                                  env=self._environ, capture_output=True, text=True, errors="replace")
            if not (scratch / name / "LC_CTYPE").is_file():
                shutil.rmtree(scratch, ignore_errors=True)
                return f"localedef could not build {name} (status {done.returncode}): {done.stderr.strip()[-400:]}"
            os.rename(scratch / name, self.folder / name)
            shutil.rmtree(scratch, ignore_errors=True)
        return None


def zone_unavailable(zone: str) -> Optional[str]:
    """Why the time zone `zone` cannot be had here, or None."""
    if (ZONEINFO / zone).is_file():
        return None
    if zone.startswith("right/"):
        return (f"no leap-second zone {ZONEINFO / zone} (Debian package tzdata up to Debian 12, "
                "tzdata-legacy from Debian 13; tools/setup.sh installs it)")
    return f"no time zone {ZONEINFO / zone} (Debian package tzdata)"


def require_zone(zone: str) -> str:
    reason = zone_unavailable(zone)
    if reason:
        pytest.skip(reason)
    return zone


@pytest.fixture(scope="session")
def locales(tmp_path_factory) -> Locales:
    """The session's compiled locales. Under pytest-xdist every worker's base
    folder sits in one shared parent, where the workers share the locales."""
    base = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        base = base.parent
    return Locales(base / "locales")


@dataclass(frozen=True)
class ChildEnv:
    """The settings a child host starts under. `lang` and `lc_all` set LANG
    and LC_ALL; `tz` sets TZ; `locpath` is the folder of compiled locales."""

    lang: Optional[str] = None
    lc_all: Optional[str] = None
    tz: Optional[str] = None
    locpath: Optional[str] = None

    def variables(self, environ: Optional[Mapping[str, str]] = None) -> dict[str, str]:
        """The child's environment: `environ` (the process's own when not
        given) with the settings asked for."""
        env = {k: v for k, v in (os.environ if environ is None else environ).items() if k not in _LOCALE_VARIABLES}
        settings = {"LANG": self.lang, "LC_ALL": self.lc_all, "TZ": self.tz, "LOCPATH": self.locpath}
        env.update({k: v for k, v in settings.items() if v is not None})
        # The tests' helpers beside the package the parent loads.
        env["PYTHONPATH"] = os.pathsep.join([str(HERE)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
        # No child reaches the network: unless told otherwise, the embedding
        # endpoint is a loopback port where nothing listens.
        env.setdefault("REMOTE_EMBEDDING_URL", closed_loopback_url())
        return env


class ChildFailed(AssertionError):
    pass


def run_child(script, *args: str, env: ChildEnv, cwd, timeout: float = 600,
              environ: Optional[Mapping[str, str]] = None):
    """Runs `script` (a path, or Python source text) in a fresh interpreter
    under `env` (over `environ`, see `ChildEnv.variables`), in the folder `cwd`, and answers the JSON value it wrote
    to the file named by the environment variable CHILD_RESULT (see
    `write_result`). Fails with the child's output when it wrote none."""
    cwd = Path(cwd)
    cwd.mkdir(parents=True, exist_ok=True)
    if not isinstance(script, os.PathLike):
        # A file, not `-c`: a command line is decoded with the child's
        # locale encoding, a source file is always read as UTF-8.
        source = cwd / "child_snippet.py"
        source.write_text(script, encoding="utf-8")
        script = source
    result = cwd / "child_result.json"
    variables = env.variables(environ)
    variables["CHILD_RESULT"] = str(result)
    done = subprocess.run([sys.executable, str(script), *args], env=variables, cwd=cwd, capture_output=True,
                          timeout=timeout)
    if done.returncode != 0 or not result.is_file():
        raise ChildFailed(f"child under {env} ended with status {done.returncode}:\n"
                          f"{done.stdout.decode(errors='replace')[-2000:]}\n{done.stderr.decode(errors='replace')[-4000:]}")
    with open(result, encoding="ascii") as f:
        return json.load(f)


def write_result(value) -> None:
    """The child's side of run_child: writes `value` as ASCII JSON."""
    with open(os.environ["CHILD_RESULT"], "w", encoding="ascii") as f:
        json.dump(value, f)
