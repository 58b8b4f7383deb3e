# Locates the Tcl to build against, with its stub library and its internal
# headers, from that Tcl's own description of itself (tclConfig.sh).
#
# Everything follows from one choice, the tclConfig.sh: EKVAR_TCL_CONFIG names
# it; when empty, it is the one of the tclsh EKVAR_TCLSH names (a name looked
# up on PATH, or a path).  The tclsh the tests run is the one in that Tcl's
# bin directory.  Nothing is cached but those two choices, so that changing
# either one reconfigures all of it.
set(EKVAR_TCLSH "tclsh8.6" CACHE STRING
    "tclsh of the Tcl to build against (used when EKVAR_TCL_CONFIG is empty)")
set(EKVAR_TCL_CONFIG "" CACHE FILEPATH
    "tclConfig.sh of the Tcl to build against (empty: the one of EKVAR_TCLSH)")

include(${CMAKE_CURRENT_LIST_DIR}/TclLayout.cmake)
set(EKVAR_TCLINFO_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tclinfo.tcl)

# Runs TCLSH on cmake/tclinfo.tcl and sets <PREFIX>_THREADED, _PATCHLEVEL
# and _CONFIG from its answer.
function(ekvar_query_tclsh tclsh prefix)
  execute_process(COMMAND ${tclsh} ${EKVAR_TCLINFO_SCRIPT}
                  OUTPUT_VARIABLE output RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${tclsh} does not run: ${failed}")
  endif()
  string(REPLACE "\n" ";" lines "${output}")
  list(APPEND lines "" "" "")
  list(GET lines 0 threaded)
  list(GET lines 1 patchlevel)
  list(GET lines 2 config)
  set(${prefix}_THREADED "${threaded}" PARENT_SCOPE)
  set(${prefix}_PATCHLEVEL "${patchlevel}" PARENT_SCOPE)
  set(${prefix}_CONFIG "${config}" PARENT_SCOPE)
endfunction()

# Sets OUT to the file of the library that the link FLAGS (-Ldir -lname)
# name, as FILE in one of the -L directories, or "" when it is in none.
function(ekvar_library_from_link_flags linkFlags file out)
  separate_arguments(flags UNIX_COMMAND "${linkFlags}")
  foreach(flag ${flags})
    if(flag MATCHES "^-L(.+)$")
      if(EXISTS "${CMAKE_MATCH_1}/${file}")
        set(${out} "${CMAKE_MATCH_1}/${file}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets, from the tclConfig.sh at CONFIG: TCL_CONFIG_SH, TCL_VERSION,
# TCL_PATCHLEVEL, TCL_INCLUDE_PATH (tcl.h), TCL_PRIVATE_INCLUDE_DIRS (Tcl's
# internal headers), TCL_LIBRARY, TCL_STUB_LIBRARY, TCLSH_PROGRAM, and the
# TCLCONFIG_* variables the install layout reads.
function(ekvar_use_tcl_config config)
  if(NOT EXISTS "${config}")
    message(FATAL_ERROR "tclConfig.sh not found (${config}); set EKVAR_TCL_CONFIG or EKVAR_TCLSH")
  endif()
  ekvar_read_tcl_config(${config} TCL_VERSION TCL_PATCH_LEVEL TCL_PREFIX TCL_EXEC_PREFIX
    TCL_INCLUDE_SPEC TCL_SRC_DIR TCL_LIB_SPEC TCL_LIB_FILE TCL_STUB_LIB_PATH TCL_PACKAGE_PATH)

  string(REGEX REPLACE "^-I" "" include "${TCLCONFIG_TCL_INCLUDE_SPEC}")
  if(NOT EXISTS "${include}/tcl.h")
    message(FATAL_ERROR "tcl.h is not in ${include} (TCL_INCLUDE_SPEC of ${config})")
  endif()
  # TCL_SRC_DIR is Tcl's source tree for a Tcl built from source, and the
  # copy of its generic/ and unix/ headers that distributions ship.
  set(private ${TCLCONFIG_TCL_SRC_DIR}/generic ${TCLCONFIG_TCL_SRC_DIR}/unix)
  foreach(dir ${private})
    if(NOT EXISTS ${dir}/tclInt.h AND NOT EXISTS ${dir}/tclUnixPort.h)
      message(FATAL_ERROR "Tcl's internal headers are missing (${dir}, TCL_SRC_DIR of ${config}); "
                          "install Tcl's development package")
    endif()
  endforeach()
  ekvar_library_from_link_flags("${TCLCONFIG_TCL_LIB_SPEC}" "${TCLCONFIG_TCL_LIB_FILE}" library)
  if(NOT library)
    message(FATAL_ERROR "${TCLCONFIG_TCL_LIB_FILE} is not where TCL_LIB_SPEC of ${config} says")
  endif()
  if(NOT EXISTS "${TCLCONFIG_TCL_STUB_LIB_PATH}")
    message(FATAL_ERROR "Tcl's stub library is missing (${TCLCONFIG_TCL_STUB_LIB_PATH})")
  endif()
  set(tclsh ${TCLCONFIG_TCL_EXEC_PREFIX}/bin/tclsh${TCLCONFIG_TCL_VERSION})
  if(NOT EXISTS ${tclsh})
    message(FATAL_ERROR "${tclsh}, the tclsh of ${config}, is missing")
  endif()

  set(TCL_CONFIG_SH ${config} PARENT_SCOPE)
  set(TCL_VERSION ${TCLCONFIG_TCL_VERSION} PARENT_SCOPE)
  set(TCL_PATCHLEVEL ${TCLCONFIG_TCL_VERSION}${TCLCONFIG_TCL_PATCH_LEVEL} PARENT_SCOPE)
  set(TCL_INCLUDE_PATH ${include} PARENT_SCOPE)
  set(TCL_PRIVATE_INCLUDE_DIRS ${private} PARENT_SCOPE)
  set(TCL_LIBRARY ${library} PARENT_SCOPE)
  set(TCL_STUB_LIBRARY ${TCLCONFIG_TCL_STUB_LIB_PATH} PARENT_SCOPE)
  set(TCLSH_PROGRAM ${tclsh} PARENT_SCOPE)
  foreach(name TCL_PREFIX TCL_PACKAGE_PATH TCL_INCLUDE_SPEC)
    set(TCLCONFIG_${name} "${TCLCONFIG_${name}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(tcl_config "${EKVAR_TCL_CONFIG}")
if(tcl_config STREQUAL "")
  unset(EKVAR_TCLSH_PATH CACHE)
  find_program(EKVAR_TCLSH_PATH NAMES ${EKVAR_TCLSH})
  set(tclsh_path ${EKVAR_TCLSH_PATH})
  unset(EKVAR_TCLSH_PATH CACHE)
  if(NOT tclsh_path)
    message(FATAL_ERROR "${EKVAR_TCLSH} not found; install Tcl or set EKVAR_TCLSH or EKVAR_TCL_CONFIG")
  endif()
  ekvar_query_tclsh(${tclsh_path} chosen)
  if(chosen_CONFIG STREQUAL "")
    message(FATAL_ERROR "no tclConfig.sh for ${tclsh_path}; install Tcl's development package "
                        "or set EKVAR_TCL_CONFIG")
  endif()
  set(tcl_config ${chosen_CONFIG})
endif()
ekvar_use_tcl_config(${tcl_config})

# The tclsh of the configuration must be the Tcl it describes.
ekvar_query_tclsh(${TCLSH_PROGRAM} TCLSH)
if(NOT TCLSH_PATCHLEVEL STREQUAL TCL_PATCHLEVEL)
  message(FATAL_ERROR "${TCLSH_PROGRAM} is Tcl ${TCLSH_PATCHLEVEL}, ${TCL_CONFIG_SH} describes ${TCL_PATCHLEVEL}")
endif()
message(STATUS "Tcl ${TCL_PATCHLEVEL}: ${TCL_CONFIG_SH}")

# Interface target for libraries that are Tcl extensions bound through stubs.
add_library(tcl_stubs INTERFACE)
target_include_directories(tcl_stubs INTERFACE ${TCL_INCLUDE_PATH})
target_compile_definitions(tcl_stubs INTERFACE USE_TCL_STUBS=1)

# Tcl's headers make mutexes and thread data real only with TCL_THREADS, and
# the internal structures must be read as the library was built.
if(TCLSH_THREADED STREQUAL "1")
  target_compile_definitions(tcl_stubs INTERFACE TCL_THREADS=1)
endif()
target_link_libraries(tcl_stubs INTERFACE ${TCL_STUB_LIBRARY})

# Without an explicit prefix, install where this Tcl finds packages: under
# /usr/local when its package path has a place there (local installs stay out
# of the distribution's directories), else under Tcl's own prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  ekvar_tcl_package_dir(/usr/local "${TCLCONFIG_TCL_PACKAGE_PATH}" local_pkgdir)
  if(local_pkgdir STREQUAL "")
    set(CMAKE_INSTALL_PREFIX "${TCLCONFIG_TCL_PREFIX}" CACHE PATH "Install prefix" FORCE)
  endif()
endif()
# EKVAR_TCL_PKGDIR, the directory of the package directories, and
# EKVAR_INSTALL_INCLUDEDIR, both relative to the prefix, follow from it (an
# older build's cached EKVAR_TCL_PKGDIR would only hide the derived one).
unset(EKVAR_TCL_PKGDIR CACHE)
ekvar_tcl_layout(${CMAKE_INSTALL_PREFIX} "${TCLCONFIG_TCL_PACKAGE_PATH}" "${TCLCONFIG_TCL_INCLUDE_SPEC}"
                 "${TCLCONFIG_TCL_PREFIX}" EKVAR_TCL_PKGDIR EKVAR_INSTALL_INCLUDEDIR)
