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

# Where `cmake --install` puts the packages: a directory on tclsh's default
# auto_path (PREFIX/lib/tcltk on Debian).
set(EKVAR_TCL_PKGDIR lib/tcltk CACHE STRING "Install directory for Tcl packages, relative to the prefix")
