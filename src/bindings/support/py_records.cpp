/*
 * Runs a fixed prelude, then the caller's source, in one new dict, so that source sees the
 * prelude's imports as its globals.
 */
#include "bindings/support/py_records.h"

#include <pybind11/eval.h>

#include "bindings/support/args.h"

namespace quarrin::bind {

namespace {

constexpr const char* kPrelude = R"PY(
import dataclasses as _dataclasses
import datetime as _datetime
from typing import Optional as _Optional


def _now():
    return _datetime.datetime.now().isoformat()
)PY";

}  // namespace

py::dict exec_record_source(py::module_& m, const char* source) {
  py::dict scope;
  // A class statement copies this into __module__, which pickle uses to find the class.
  scope["__name__"] = m.attr("__name__");
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kPrelude, scope);
  py::exec(to_py_str(source), scope);
  return scope;
}

}  // namespace quarrin::bind
