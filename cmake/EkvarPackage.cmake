# The project's Tcl packages: versioned library files, package indexes for
# the build tree and the install, and config scripts for C extension authors.
#
#   ekvar_tcl_package(<target> PACKAGE <name> VERSION <version> INIT <prefix>
#                     [DIRECTORY <name>] [STUB <static library target>]
#                     [HEADERS <file>...] [CONFIG])
#
# names the shared library <target> lib<target><version>.so, adds to the
# package index of the directory it is built in (its LIBRARY_OUTPUT_DIRECTORY,
# the build directory when unset) "package ifneeded <name> <version>" loading
# it with the entry <prefix>_Init, and installs library and index into the
# package directory DIRECTORY (ekvar<project version> by default), with
# EKVAR_PKGDIR_PREFIX in front, below the
# directory of packages EKVAR_TCL_PKGDIR (cmake/Tcl.cmake).  STUB installs the stub
# library beside it (its name stays unversioned, the directory is); HEADERS
# go to the include directory; CONFIG installs <target>Config.sh there too,
# naming all of these.  For example the XML library:
#
#   ekvar_tcl_package(ekvarexpat PACKAGE ekvar::xml::expat VERSION 1.5
#                     INIT Ekvarexpat DIRECTORY ekvarexpat1.5)
#
# ekvar_add_index_line(<build dir> <directory> <line>) adds another line, such
# as the "package ifneeded ... source" of a script package, to an index.
# ekvar_write_package_index() writes the indexes once all packages are declared.

# Builds for Tcl 8.6 and Tcl 9 install side by side into one package path:
# the package directories of a Tcl 9 build carry the prefix EKVAR_PKGDIR_PREFIX
# ("tcl9", as Tcl 9 names its extensions' libraries), its installed shell the
# suffix EKVAR_SHELL_SUFFIX (ekvarsh9.0, as tclsh9.0), and every package index
# offers its packages to the Tcl release the libraries were built for alone
# (EKVAR_TCL_RANGE, a minor version: the core reads Tcl's internal records).
string(REPLACE "." ";" tcl_version_parts "${TCL_VERSION}")
list(GET tcl_version_parts 0 tcl_major)
list(GET tcl_version_parts 1 tcl_minor)
math(EXPR tcl_next_minor "${tcl_minor} + 1")
set(EKVAR_TCL_RANGE "${TCL_VERSION}-${tcl_major}.${tcl_next_minor}")
if(tcl_major GREATER_EQUAL 9)
  set(EKVAR_PKGDIR_PREFIX tcl${tcl_major})
  set(EKVAR_SHELL_SUFFIX ${TCL_VERSION})
else()
  set(EKVAR_PKGDIR_PREFIX "")
  set(EKVAR_SHELL_SUFFIX "")
endif()

# Adds LINE to the package index of BUILD_DIR, which installs into the
# directory EKVAR_PKGDIR_PREFIX DIRECTORY below EKVAR_TCL_PKGDIR.
function(ekvar_add_index_line build_dir directory line)
  string(MAKE_C_IDENTIFIER "${build_dir}" id)
  get_property(installed GLOBAL PROPERTY EKVAR_INDEX_DIRECTORY_${id})
  if(NOT installed)
    set_property(GLOBAL APPEND PROPERTY EKVAR_INDEX_BUILD_DIRS ${build_dir})
    set_property(GLOBAL PROPERTY EKVAR_INDEX_DIRECTORY_${id} ${directory})
  elseif(NOT installed STREQUAL directory)
    message(FATAL_ERROR "the packages built in ${build_dir} install into both ${installed} and ${directory}")
  endif()
  set_property(GLOBAL APPEND PROPERTY EKVAR_INDEX_LINES_${id} "${line}")
endfunction()

function(ekvar_tcl_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONFIG" "PACKAGE;VERSION;INIT;DIRECTORY;STUB" "HEADERS")
  foreach(required PACKAGE VERSION INIT)
    if(NOT arg_${required})
      message(FATAL_ERROR "ekvar_tcl_package(${target}): ${required} missing")
    endif()
  endforeach()
  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY ekvar${PROJECT_VERSION})
  endif()
  set(pkgdir ${EKVAR_TCL_PKGDIR}/${EKVAR_PKGDIR_PREFIX}${arg_DIRECTORY})
  get_target_property(build_dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  if(NOT build_dir)
    set(build_dir ${CMAKE_BINARY_DIR})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${build_dir})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${target}${arg_VERSION})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "MODULE_LIBRARY")
    set(lib_file ${CMAKE_SHARED_MODULE_PREFIX}${target}${arg_VERSION}${CMAKE_SHARED_MODULE_SUFFIX})
  else()
    set(lib_file ${CMAKE_SHARED_LIBRARY_PREFIX}${target}${arg_VERSION}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  ekvar_add_index_line(${build_dir} ${arg_DIRECTORY}
    "package ifneeded ${arg_PACKAGE} ${arg_VERSION} [list load [file join $dir ${lib_file}] ${arg_INIT}]")
  install(TARGETS ${target} LIBRARY DESTINATION ${pkgdir})

  set(stub_file "")
  if(arg_STUB)
    set_target_properties(${arg_STUB} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${build_dir})
    set(stub_file ${CMAKE_STATIC_LIBRARY_PREFIX}${arg_STUB}${CMAKE_STATIC_LIBRARY_SUFFIX})
    install(TARGETS ${arg_STUB} ARCHIVE DESTINATION ${pkgdir})
  endif()
  if(arg_HEADERS)
    install(FILES ${arg_HEADERS} DESTINATION ${EKVAR_INSTALL_INCLUDEDIR})
  endif()

  if(arg_CONFIG)
    # The config names absolute paths, so it is written at install time, for
    # the prefix the install is made with (cmake --install --prefix).
    string(TOUPPER ${target} VARPREFIX)
    set(CONFIG_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/packageConfig.sh.in)
    set(CONFIG_NAME ${target}Config.sh)
    set(CONFIG_PKGDIR ${pkgdir})
    set(PACKAGE ${arg_PACKAGE})
    set(VERSION ${arg_VERSION})
    set(LIB_FILE ${lib_file})
    set(STUB_FILE ${stub_file})
    set(HAS_HEADERS "")
    if(arg_HEADERS)
      set(HAS_HEADERS 1)
    endif()
    set(script ${CMAKE_BINARY_DIR}/${target}-install-config.cmake)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallConfig.cmake.in ${script} @ONLY)
    install(SCRIPT ${script})
  endif()
endfunction()

function(ekvar_write_package_index)
  get_property(build_dirs GLOBAL PROPERTY EKVAR_INDEX_BUILD_DIRS)
  foreach(build_dir ${build_dirs})
    string(MAKE_C_IDENTIFIER "${build_dir}" id)
    get_property(lines GLOBAL PROPERTY EKVAR_INDEX_LINES_${id})
    get_property(directory GLOBAL PROPERTY EKVAR_INDEX_DIRECTORY_${id})
    string(REPLACE ";" "\n" lines "${lines}")
    set(guard "if {![package vsatisfies [package provide Tcl] ${EKVAR_TCL_RANGE}]} {return}")
    file(GENERATE OUTPUT ${build_dir}/pkgIndex.tcl
         CONTENT "# Package index of ekvar libraries built for Tcl ${TCL_VERSION}.\n${guard}\n${lines}\n")
    install(FILES ${build_dir}/pkgIndex.tcl DESTINATION ${EKVAR_TCL_PKGDIR}/${EKVAR_PKGDIR_PREFIX}${directory})
  endforeach()
endfunction()

# An optional library: a Tcl extension that binds to the object system
# through its stub table only (--no-undefined makes a direct call into
# libekvar a link error), with its own C++ runtime hidden, built into DIR.
function(ekvar_stub_extension target dir)
  target_link_libraries(${target} PRIVATE ekvarstub tcl_stubs)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  if(NOT EKVAR_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
  endif()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
