# How many jobs the build runs at once: as many as the CPUs this process may
# use (its affinity mask, as `nproc` and os.sched_getaffinity count them), not
# the machine's cores. A build pinned to two cores of a larger machine
# (`taskset -c 0,1`, a container's cpuset) otherwise runs a link-time
# optimisation job per core of the machine in every link at once.
#
# Counted at every configure, so the same build folder follows a new mask.
# QUARRIN_JOBS set on the command line wins.
#
# Sets QUARRIN_JOBS; with Ninja, caps compiles and links by job pools
# whatever -j the driver passes (scikit-build-core lets Ninja pick its own);
# with GCC, gives every link-time optimisation a fixed share of the CPUs.
if(NOT QUARRIN_JOBS)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c "import os; print(len(os.sched_getaffinity(0)))"
    OUTPUT_VARIABLE QUARRIN_JOBS OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT QUARRIN_JOBS MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT QUARRIN_JOBS QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
endif()

# Links run a pool of half the CPUs, each link's optimisation in two
# partitions at a time: at most as many optimisation jobs as CPUs, and on two
# CPUs one link at a time beside one compile.
if(QUARRIN_JOBS GREATER 1)
  set(QUARRIN_LTO_JOBS 2)
  math(EXPR QUARRIN_LINK_JOBS "${QUARRIN_JOBS} / 2")
else()
  set(QUARRIN_LTO_JOBS 1)
  set(QUARRIN_LINK_JOBS 1)
endif()
message(STATUS "Build jobs: ${QUARRIN_JOBS} compiles, ${QUARRIN_LINK_JOBS} links of "
               "${QUARRIN_LTO_JOBS} optimisation jobs each")

if(CMAKE_GENERATOR MATCHES "Ninja")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS
               quarrin_compile=${QUARRIN_JOBS} quarrin_link=${QUARRIN_LINK_JOBS})
  set(CMAKE_JOB_POOL_COMPILE quarrin_compile)
  set(CMAKE_JOB_POOL_LINK quarrin_link)
endif()

# pybind11 links its modules with -flto=auto, which GCC 12 turns into one
# job per core of the machine (it counts neither the affinity mask nor a job
# server under Ninja). The link's share is set instead; the compile flags
# stay as they are, so cached objects still match.
if(TARGET pybind11::lto)
  get_target_property(_quarrin_lto_link pybind11::lto INTERFACE_LINK_OPTIONS)
  if(_quarrin_lto_link)
    string(REPLACE "-flto=auto" "-flto=${QUARRIN_LTO_JOBS}" _quarrin_lto_link "${_quarrin_lto_link}")
    set_property(TARGET pybind11::lto PROPERTY INTERFACE_LINK_OPTIONS "${_quarrin_lto_link}")
  endif()
endif()
