# Sourced by the build and test scripts: picks the interpreter and puts the
# tools of its environment (cmake, ninja) first on PATH.
#
# The interpreter is $PYTHON when set, else the environment tools/setup.sh
# made (.venv), else the python3 first on PATH.
if [ -n "${PYTHON:-}" ]; then
  PY=$(command -v "$PYTHON")
elif [ -x .venv/bin/python ]; then
  PY=$PWD/.venv/bin/python
else
  PY=$(command -v python3)
fi
PATH="$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
export PATH

# The C++ compiler `pip install .` uses unless CXX is set: the one the
# interpreter was built with (its sysconfig CXX, without flags). The same
# compiler name here lets ccache hand an installed build's objects to this
# one and back.
if [ -z "${CXX:-}" ]; then
  CXX=$("$PY" -c '
import sysconfig
words = (sysconfig.get_config_var("CXX") or "").split()
print(" ".join(w for w in words[:next((i for i, w in enumerate(words) if w.startswith("-")), len(words))]))')
  [ -n "$CXX" ] || unset CXX
fi
if [ -n "${CXX:-}" ]; then export CXX; fi

# How many jobs a build or test run starts at once: the CPUs this process may
# use (its affinity mask, as os.sched_getaffinity counts them), not the
# machine's cores. $QUARRIN_JOBS wins when set.
JOBS=${QUARRIN_JOBS:-$("$PY" -c 'import os; print(len(os.sched_getaffinity(0)))')}
