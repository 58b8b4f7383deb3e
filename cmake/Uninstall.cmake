# Removes what an install put in place: cmake -DMANIFEST=file -P Uninstall.cmake.
# MANIFEST lists the installed files one a line as they lie on disk: `make
# install` writes it from the manifest of `cmake --install`, with DESTDIR in
# front.  The package directories go with their files; shared directories
# such as bin and include stay.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run make install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(package_dirs "")
foreach(file ${files})
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(name "${file}" NAME)
  if(name STREQUAL "pkgIndex.tcl")
    get_filename_component(dir "${file}" DIRECTORY)
    list(APPEND package_dirs "${dir}")
  endif()
endforeach()
foreach(dir ${package_dirs})
  file(GLOB left "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    message(STATUS "Removing: ${dir}")
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
