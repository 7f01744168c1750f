# quarrin_check_build_coverage(<dir>...)
#
# Fails the configure step when a .cpp file under src/ belongs to no target
# of the given directories: a module folder added without its binding, a
# core source outside the globs, or a unit test the runner never builds is
# reported at once instead of being silently left out of the build.
function(quarrin_check_build_coverage)
  set(built)
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      if(NOT sources)
        continue()
      endif()
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
        list(APPEND built "${absolute}")
      endforeach()
    endforeach()
  endforeach()

  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(orphans)
  foreach(source ${all_sources})
    cmake_path(NORMAL_PATH source)
    if(NOT source IN_LIST built)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
      list(APPEND orphans "${rel}")
    endif()
  endforeach()
  if(orphans)
    list(JOIN orphans "\n  " listing)
    message(FATAL_ERROR "These sources belong to no target (add them to a module's "
                        "SOURCES in src/CMakeLists.txt, or place them where a glob finds them):\n  ${listing}")
  endif()
endfunction()
