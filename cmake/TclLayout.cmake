# Where an install puts Tcl packages and C headers, as the installed Tcl's
# own configuration (tclConfig.sh) describes its layout.  Included by the
# build, and run with `cmake -P` by the tests, which check the rule against
# tclsh itself.

# Reads the variables NAMES... from the tclConfig.sh at PATH into TCLCONFIG_<NAME>.
# The file is sourced by sh because distributions ship it as a script (Debian's
# forwards to the file of the host architecture).
function(ekvar_read_tcl_config path)
  set(script ". \"${path}\" >/dev/null")
  foreach(name ${ARGN})
    string(APPEND script " && printf '%s\\n' \"\$${name}\"")
  endforeach()
  execute_process(COMMAND sh -c "${script}" OUTPUT_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read ${path}")
  endif()
  string(REGEX REPLACE "\n$" "" output "${output}")
  string(REPLACE "\n" ";" values "${output}")
  foreach(name ${ARGN})
    list(POP_FRONT values value)
    set(TCLCONFIG_${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# Sets OUT to true when PATH is BASE or lies beneath it.
function(ekvar_path_within path base out)
  string(LENGTH "${base}/" length)
  string(SUBSTRING "${path}/" 0 ${length} head)
  if(head STREQUAL "${base}/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to the first directory of Tcl's package path inside PREFIX/lib,
# relative to PREFIX, or to "" when there is none.
function(ekvar_tcl_package_dir prefix package_path out)
  string(REGEX REPLACE "/+$" "" prefix "${prefix}")
  # Tcl up to 8.6.13 separates the directories by spaces, later ones by colons.
  string(REPLACE ":" " " package_path "${package_path}")
  separate_arguments(dirs UNIX_COMMAND "${package_path}")
  foreach(dir ${dirs})
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    ekvar_path_within("${dir}" "${prefix}/lib" inside)
    if(inside)
      file(RELATIVE_PATH relative "${prefix}" "${dir}")
      set(${out} ${relative} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets OUT_PKGDIR and OUT_INCDIR, relative to PREFIX: packages go to the first
# directory of Tcl's package path inside PREFIX/lib (on tclsh's auto_path when
# PREFIX is where Tcl looks for them), else to PREFIX/lib as for a Tcl built
# from source; headers go where Tcl's own are, relative to Tcl's prefix.
function(ekvar_tcl_layout prefix package_path include_spec tcl_prefix out_pkgdir out_incdir)
  ekvar_tcl_package_dir("${prefix}" "${package_path}" pkgdir)
  if(pkgdir STREQUAL "")
    set(pkgdir lib)
  endif()
  set(incdir include)
  string(REGEX REPLACE "^-I" "" tcl_include "${include_spec}")
  string(REGEX REPLACE "/+$" "" tcl_prefix "${tcl_prefix}")
  ekvar_path_within("${tcl_include}" "${tcl_prefix}/include" inside)
  if(inside)
    file(RELATIVE_PATH incdir "${tcl_prefix}" "${tcl_include}")
  endif()
  set(${out_pkgdir} ${pkgdir} PARENT_SCOPE)
  set(${out_incdir} ${incdir} PARENT_SCOPE)
endfunction()

# As a script: cmake -DTCL_CONFIG=file -DPREFIX=dir -P TclLayout.cmake prints
# the package and include directories for that prefix, one a line.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ekvar_read_tcl_config(${TCL_CONFIG} TCL_PACKAGE_PATH TCL_INCLUDE_SPEC TCL_PREFIX)
  ekvar_tcl_layout(${PREFIX} "${TCLCONFIG_TCL_PACKAGE_PATH}" "${TCLCONFIG_TCL_INCLUDE_SPEC}"
                   "${TCLCONFIG_TCL_PREFIX}" pkgdir incdir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${pkgdir}\n${incdir}")
endif()
