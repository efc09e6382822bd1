# Writes the linker version script of the shared library from the public header: every function
# the header declares with KVR_API is global, and so are the JNI entry points; everything else
# (template instantiations that the C++ runtime's headers mark visible included) stays local.
function(kvr_write_version_script header out)
  file(READ ${header} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")  # block comments
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "#[^\n]*" " " text "${text}")  # the KVR_API definition itself
  string(REGEX MATCHALL "KVR_API[^;(]*\\(" decls "${text}")
  set(names "")
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\($" _ "${decl}")
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names ";\n    " body)
  set(script "/* generated from include/KavroCommon.h */\n{\n  global:\n    ${body};\n    Java_kavro_audio_*;\n  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${script}")
endfunction()
