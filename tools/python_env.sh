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
