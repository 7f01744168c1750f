"""Holds the module stubs to what a host's type checker should see: mypy must
pass tests/typing/typed_usage.py and refuse tests/typing/typed_misuse.py with
exactly the errors each line names (`# refused: <error code>`).

    python3 tools/check_typed_samples.py    # run by tools/check_stubs.sh
"""
import os
import re
import sys

from mypy import api

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "tests", "typing")
ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: .*\[(?P<code>[\w-]+)\]$")


def mypy(path):
    """mypy's errors in `path` as a set of (line, code), and its full report."""
    # The stubs of the package under test, read as the running interpreter's
    # version (they hold members of later versions under version checks).
    os.environ["MYPYPATH"] = os.environ.get("QUARRIN_PACKAGE_ROOT") or os.path.join(ROOT, "python")
    version = "%d.%d" % sys.version_info[:2]
    out, err, _ = api.run(["--no-incremental", "--show-error-codes", "--no-error-summary",
                           "--python-version", version, "--follow-imports", "silent", path])
    found = set()
    for line in out.splitlines():
        m = ERROR.match(line)
        if m and os.path.samefile(m["file"], path):
            found.add((int(m["line"]), m["code"]))
    return found, out + err


def expected(path):
    with open(path, encoding="utf-8") as f:
        return {(n, m.group(1)) for n, line in enumerate(f, 1)
                for m in [re.search(r"# refused: ([\w-]+)$", line.rstrip())] if m}


def main():
    failed = False
    usage = os.path.join(SAMPLES, "typed_usage.py")
    found, report = mypy(usage)
    if found:
        print("mypy refuses calls the stubs should accept:\n" + report, file=sys.stderr)
        failed = True
    misuse = os.path.join(SAMPLES, "typed_misuse.py")
    found, report = mypy(misuse)
    want = expected(misuse)
    if found != want:
        for line, code in sorted(want - found):
            print(f"typed_misuse.py:{line}: mypy accepts what it should refuse ({code})", file=sys.stderr)
        for line, code in sorted(found - want):
            print(f"typed_misuse.py:{line}: unexpected error [{code}]", file=sys.stderr)
        print(report, file=sys.stderr)
        failed = True
    if failed:
        sys.exit(1)
    print(f"typed samples: {os.path.relpath(usage, ROOT)} passes, "
          f"{os.path.relpath(misuse, ROOT)} refused on its {len(want)} marked lines")


if __name__ == "__main__":
    main()
