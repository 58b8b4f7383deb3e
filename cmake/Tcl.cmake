# Locates Tcl 8.6 with its stub library and its internal headers.
find_package(TCL REQUIRED)
find_package(TclStub REQUIRED)
find_program(TCLSH_PROGRAM NAMES tclsh8.6 tclsh REQUIRED)

set(TCL_PRIVATE_INCLUDE_DIRS
    ${TCL_INCLUDE_PATH}/tcl-private/generic
    ${TCL_INCLUDE_PATH}/tcl-private/unix)
foreach(dir ${TCL_PRIVATE_INCLUDE_DIRS})
  if(NOT EXISTS ${dir})
    message(FATAL_ERROR "Tcl's internal headers are missing (${dir}); install tcl8.6-dev")
  endif()
endforeach()

# Interface target for libraries that are Tcl extensions bound through stubs.
add_library(tcl_stubs INTERFACE)
target_include_directories(tcl_stubs INTERFACE ${TCL_INCLUDE_PATH})
target_compile_definitions(tcl_stubs INTERFACE USE_TCL_STUBS=1)

# Tcl's headers make mutexes and thread data real only with TCL_THREADS, and
# the internal structures must be read as the library was built.
execute_process(COMMAND ${TCLSH_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/threaded.tcl
                OUTPUT_VARIABLE TCL_IS_THREADED OUTPUT_STRIP_TRAILING_WHITESPACE)
if(TCL_IS_THREADED STREQUAL "1")
  target_compile_definitions(tcl_stubs INTERFACE TCL_THREADS=1)
endif()
target_link_libraries(tcl_stubs INTERFACE ${TCL_STUB_LIBRARY})

# The install layout follows the configuration Tcl was installed with.
get_filename_component(TCL_LIBRARY_DIR "${TCL_LIBRARY}" DIRECTORY)
find_file(TCL_CONFIG_SH tclConfig.sh
  PATHS ${TCL_LIBRARY_DIR}/tcl8.6 ${TCL_LIBRARY_DIR} /usr/lib/tcl8.6 /usr/lib /usr/local/lib
  NO_DEFAULT_PATH DOC "The tclConfig.sh of the Tcl built against")
if(NOT TCL_CONFIG_SH)
  message(FATAL_ERROR "tclConfig.sh not found; set TCL_CONFIG_SH")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/TclLayout.cmake)
ekvar_read_tcl_config(${TCL_CONFIG_SH} TCL_PREFIX TCL_PACKAGE_PATH TCL_INCLUDE_SPEC)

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
