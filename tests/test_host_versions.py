"""The engine follows the interpreter that loads it where CPython versions
differ: what it probed of the host, and what it refuses or warns about."""
import json
import os
import re
import subprocess
import sys
import textwrap
import warnings

import pytest

import quarrin_mcp
from quarrin_mcp import _parity

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(quarrin_mcp.__file__)))


def host_message(expression, error):
    try:
        eval(expression)
    except error as e:
        return e
    raise AssertionError(expression + " did not fail")


def compiles(pattern):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            re.compile(pattern)
        except re.error:
            return False
    return True


def test_the_probed_profile_is_the_running_hosts():
    profile = _parity.host_profile()
    assert profile["version"] == tuple(sys.version_info[:2])
    # Each behaviour as the host shows it, whatever its version.
    assert profile["compensated_float_sum"] == (sum([1e100, 1.0, -1e100]) == 1.0)
    assert profile["compensated_int_in_float_sum"] == (sum([1e100, 1, -1e100]) == 1.0)
    trailing = host_message("json.loads('[1,]')", json.JSONDecodeError)
    assert profile["json_trailing_comma_message"] == trailing.msg.startswith("Illegal trailing comma")
    assert profile["float_modulo_by_zero"] == str(host_message("1.0 % 0.0", ZeroDivisionError))
    assert profile["os_nul_message_names_function"] == (
        str(host_message("os.stat('a\\0')", ValueError)) != "embedded null byte")
    assert profile["regex_int_group_numbers"] == compiles("(a)(?(+1)b)")
    assert profile["regex_template_flag"] == compiles("(?t)")


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")])))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=120)


def test_a_core_built_for_another_unicode_version_refuses_to_load():
    done = run_child("""
        import unicodedata
        unicodedata.unidata_version = "0.1.0"  # as if another interpreter's database
        try:
            import quarrin_mcp.nimbrel_coding.skelby
        except ImportError as e:
            print(e)
        else:
            print("loaded")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("quarrin_mcp was built for Unicode " + _parity.unicode_version())
    assert "has Unicode 0.1.0; build the package again with this interpreter" in done.stdout


@pytest.mark.parametrize("version, warns", [((3, 10, 13, "final", 0), True), ((3, 14, 0, "final", 0), True),
                                            (tuple(sys.version_info), False)])
def test_an_untested_python_version_is_told_at_import(version, warns):
    done = run_child(f"""
        import sys, warnings
        sys.version_info = {version!r}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import quarrin_mcp
        print([str(w.message) for w in caught if w.category is RuntimeWarning])
    """)
    assert done.returncode == 0, done.stderr
    said = eval(done.stdout)
    if warns:
        assert said == [f"quarrin_mcp is tested under CPython 3.11, 3.12 and 3.13 only; under cpython "
                        f"{version[0]}.{version[1]} its answers may differ from this interpreter's own"]
    else:
        assert said == []
