# Writes the text of INPUT as a C++ string constant into OUTPUT.
file(READ ${INPUT} text)
set(delim "__ekvar_script__")
string(FIND "${text}" ")${delim}" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n"
  "extern const char ekvarPredefinedScript[];\n"
  "const char ekvarPredefinedScript[] = R\"${delim}(${text})${delim}\";\n")
