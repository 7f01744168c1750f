"""Checks the installed package's file list: every type stub ships with its
module and every extension module with its stub.

    python3 tools/check_installed.py    # run by CI after `pip install .`

Reads the list the installer recorded for the distribution (its RECORD), so
it checks what a user got, not the source tree. Exits non-zero, naming each
file without its partner.
"""
import importlib.metadata
import sys

DISTRIBUTION = "quarrin_mcp"


def unpaired(paths):
    """The problems in a package's file list (paths relative to the install
    folder, with "/"): a stub with no module, an extension module with no
    stub. The core library (lib*.so) is no module."""
    modules, stubs, extensions = set(), set(), {}
    for path in paths:
        if not path.startswith(DISTRIBUTION + "/"):
            continue
        folder, _, name = path.rpartition("/")
        if name.endswith(".pyi"):
            stubs.add(path[:-len(".pyi")])
        elif name == "__init__.py":
            modules.add(folder)
        elif name.endswith(".py"):
            modules.add(path[:-len(".py")])
        elif name.endswith(".so") and not name.startswith("lib"):
            module = folder + "/" + name.split(".")[0]
            modules.add(module)
            extensions[path] = module
    problems = [f"{stub}.pyi ships without its module" for stub in sorted(stubs - modules)]
    problems += [f"{path} ships without its stub" for path, module in sorted(extensions.items()) if module not in stubs]
    return problems


def main():
    try:
        files = importlib.metadata.files(DISTRIBUTION)
    except importlib.metadata.PackageNotFoundError:
        sys.exit(f"{DISTRIBUTION} is not installed in {sys.prefix}")
    if not files:
        sys.exit(f"{DISTRIBUTION} has no recorded file list")
    problems = unpaired(str(f.as_posix()) for f in files)
    if problems:
        sys.exit("the installed package:\n  " + "\n  ".join(problems))
    print(f"installed files of {DISTRIBUTION}: every stub with its module and every module with its stub")


if __name__ == "__main__":
    main()
