# Writes the HTML version of one manual page with mandoc and makes its
# references to manual pages links: "ekvar_Object(n)" to the HTML page of
# that page of this manual, a page of Tcl's ("interp(n)", "Tcl_InitStubs(3)")
# to Tcl's manual on the web.  Run with -DMANDOC=program -DPAGE=source
# -DOUT=file "-DPAGES=every page source of the manual".

set(TCL_MANUAL https://www.tcl-lang.org/man/tcl8.6)
# The files of Tcl's manual pages of C functions, which are not named after
# the functions.
set(TCL_LIB_FILES Tcl_InitStubs=InitStubs Tcl_CreateObjCommand=CrtObjCmd)

execute_process(COMMAND ${MANDOC} -T html -O man=%N.%S.html ${PAGE}
                OUTPUT_VARIABLE html RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc failed on ${PAGE}")
endif()

# Makes every reference NAME(SECTION), in bold or plain after a space, a
# line break or a tag, a link to TARGET.
function(link_reference name section target)
  set(reference "${name}(${section})")
  string(REPLACE "<b>${name}</b>(${section})" "<a href=\"${target}\"><b>${name}</b>(${section})</a>"
         html "${html}")
  # A tag first: the links made for the others end in one.
  foreach(before ">" " " "\n")
    string(REPLACE "${before}${reference}" "${before}<a href=\"${target}\">${reference}</a>" html "${html}")
  endforeach()
  set(html "${html}" PARENT_SCOPE)
endfunction()

foreach(page ${PAGES})
  get_filename_component(file ${page} NAME)
  string(REGEX MATCH "^(.*)\\.([^.]*)$" matched ${file})
  link_reference(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${file}.html)
endforeach()

# Tcl's pages: the references that name no page of this manual.
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*(</b>)?\\([n3]\\)" references "${html}")
string(REPLACE "</b>" "" references "${references}")
list(REMOVE_DUPLICATES references)
foreach(reference ${references})
  string(REGEX MATCH "^[A-Za-z0-9_]+" name "${reference}")
  string(REGEX MATCH "[n3]\\)$" section "${reference}")
  string(SUBSTRING "${section}" 0 1 section)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/${name}.${section}")
    continue()
  endif()
  if(section STREQUAL "n" AND name MATCHES "^[a-z]+$")
    # A Tcl command (the headers name this page in capitals).
    link_reference(${name} n ${TCL_MANUAL}/TclCmd/${name}.htm)
  else()
    foreach(entry ${TCL_LIB_FILES})
      if(entry MATCHES "^${name}=(.*)$")
        link_reference(${name} 3 ${TCL_MANUAL}/TclLib/${CMAKE_MATCH_1}.htm)
      endif()
    endforeach()
  endif()
endforeach()
file(WRITE ${OUT} "${html}")
