# The project's Tcl packages: versioned library files, one package index for
# the build tree and the install, and config scripts for C extension authors.
#
#   ekvar_tcl_package(<target> PACKAGE <name> VERSION <version> INIT <prefix>
#                     [STUB <static library target>] [HEADERS <file>...] [CONFIG])
#
# names the shared library <target> lib<target><version>.so, puts it beside
# the package index in the build tree, adds "package ifneeded <name> <version>"
# loading it with the entry <prefix>_Init to the index, and installs it into
# the package directory.  STUB installs the stub library beside it (its name
# stays unversioned, the package directory is); HEADERS go to the include directory; CONFIG
# installs <target>Config.sh describing all of these.
# ekvar_write_package_index() writes the index once all packages are declared.

set(EKVAR_INSTALL_PKGDIR ${EKVAR_INSTALL_PKGROOT}/ekvar${PROJECT_VERSION})
set(EKVAR_PACKAGE_INDEX ${CMAKE_BINARY_DIR}/pkgIndex.tcl)
define_property(GLOBAL PROPERTY EKVAR_PACKAGE_INDEX_LINES
  BRIEF_DOCS "package ifneeded lines" FULL_DOCS "Lines of the package index")

function(ekvar_tcl_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONFIG" "PACKAGE;VERSION;INIT;STUB" "HEADERS")
  foreach(required PACKAGE VERSION INIT)
    if(NOT arg_${required})
      message(FATAL_ERROR "ekvar_tcl_package(${target}): ${required} missing")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${target}${arg_VERSION}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "MODULE_LIBRARY")
    set(lib_file ${CMAKE_SHARED_MODULE_PREFIX}${target}${arg_VERSION}${CMAKE_SHARED_MODULE_SUFFIX})
  else()
    set(lib_file ${CMAKE_SHARED_LIBRARY_PREFIX}${target}${arg_VERSION}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set_property(GLOBAL APPEND PROPERTY EKVAR_PACKAGE_INDEX_LINES
    "package ifneeded ${arg_PACKAGE} ${arg_VERSION} [list load [file join $dir ${lib_file}] ${arg_INIT}]")
  install(TARGETS ${target} LIBRARY DESTINATION ${EKVAR_INSTALL_PKGDIR})

  set(stub_file "")
  if(arg_STUB)
    set_target_properties(${arg_STUB} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    set(stub_file ${CMAKE_STATIC_LIBRARY_PREFIX}${arg_STUB}${CMAKE_STATIC_LIBRARY_SUFFIX})
    install(TARGETS ${arg_STUB} ARCHIVE DESTINATION ${EKVAR_INSTALL_PKGDIR})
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
  get_property(lines GLOBAL PROPERTY EKVAR_PACKAGE_INDEX_LINES)
  string(REPLACE ";" "\n" lines "${lines}")
  file(GENERATE OUTPUT ${EKVAR_PACKAGE_INDEX}
       CONTENT "# Package index of the ekvar libraries.\n${lines}\n")
  install(FILES ${EKVAR_PACKAGE_INDEX} DESTINATION ${EKVAR_INSTALL_PKGDIR})
endfunction()
