# quarrin_add_module(<name> PACKAGE <dotted.package> SOURCES <files...>)
#
# Declares one extension module, binding or program: it is built with the
# kit's module entry, links the shared core library and the binding support
# code, finds the core through an $ORIGIN rpath, and lands in the package
# folder named by PACKAGE (for example quarrin_mcp.nimbrel_coding).
# Every module is a dependency of the target `quarrin_modules`, which builds
# what the Python tests load and nothing else (tools/test.sh with pytest
# arguments).
add_custom_target(quarrin_modules)

# Every translation unit of a binding gets the kit's text caster before
# anything else (src/bindings/support/text_caster.h), so none can hand the
# engine's text to the host through pybind11's default conversion.
function(quarrin_text_rule target)
  target_compile_options(${target} PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/src/bindings/support/text_caster.h")
endfunction()

function(quarrin_add_module name)
  cmake_parse_arguments(ARG "" "PACKAGE" "SOURCES" ${ARGN})
  if(NOT ARG_PACKAGE)
    message(FATAL_ERROR "quarrin_add_module(${name}): PACKAGE is required")
  endif()
  string(REPLACE "." "/" pkg_path "${ARG_PACKAGE}")
  # The core lives in quarrin_mcp/; count how far below it this module sits.
  string(REGEX MATCHALL "/" slashes "${pkg_path}")
  list(LENGTH slashes depth)
  set(rpath "$ORIGIN")
  foreach(_ RANGE 1 ${depth})
    if(depth GREATER 0)
      string(APPEND rpath "/..")
    endif()
  endforeach()

  # Every module gets the kit's entry (src/bindings/module_entry.cpp), which
  # records its code for the host's end as the loader maps it: no module's
  # own sources can leave it out.
  pybind11_add_module(${name} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/src/bindings/module_entry.cpp)
  # One translation unit per module: its files instantiate largely the same
  # pybind11 templates, which a single unit compiles once (the modules then
  # build in well under half the time, with or without the sanitizers).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${name} PRIVATE quarrin_core quarrin_pybind_support)
  quarrin_text_rule(${name})
  add_dependencies(quarrin_modules ${name})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "${rpath}"
    INSTALL_RPATH "${rpath}")
  if(QUARRIN_DEV_TREE)
    string(REGEX REPLACE "^quarrin_mcp/?" "" sub "${pkg_path}")
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${QUARRIN_PACKAGE_DIR}/${sub}")
  else()
    install(TARGETS ${name} LIBRARY DESTINATION ${pkg_path})
  endif()
endfunction()
