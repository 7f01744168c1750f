// The parts of the quarrin_mcp.nimbrel_coding.brovak module, one file each.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/support/ownership.h"
#include "code/brovak/brovak.h"

namespace quarrin::bind {

namespace py = pybind11;
using BrovakClass = bound_class<code::Brovak>;

void init_brovak_builder(BrovakClass& cls);     // brovak_module.cpp
void init_brovak_enrichment(BrovakClass& cls);  // brovak_enrichment.cpp

}  // namespace quarrin::bind
