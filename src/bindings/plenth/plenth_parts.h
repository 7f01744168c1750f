// The parts of the quarrin_mcp.nimbrel.plenth module.
// Binding code only: conversion, checks, GIL guards.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind::plenth {

namespace py = pybind11;

// FolderType, AccessLevel, FolderPermissions, FOLDER_PERMISSIONS, FileNode.
void init_vocabulary(py::module_& m);
// LocalPlenth. REQUIRES: init_vocabulary ran (check_permission answers from
// the module's FolderType).
void init_view(py::module_& m);

}  // namespace quarrin::bind::plenth
