# The export lists of the shared library, written from the public header.

# The names the header declares with KVR_API, sorted, in `out_names`.
function(kvr_exported_names header out_names)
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
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

# The linker version script: every function the header declares with KVR_API is global, and so
# are the JNI entry points; everything else (template instantiations that the C++ runtime's
# headers mark visible included) stays local.
function(kvr_write_version_script header out)
  kvr_exported_names(${header} names)
  list(JOIN names ";\n    " body)
  set(script "/* generated from include/KavroCommon.h */\n{\n  global:\n    ${body};\n    Java_kavro_audio_*;\n  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${script}")
endfunction()

# The module-definition file of the Windows DLL: the same names, undecorated (C calling
# convention); the linker exports only what it lists. The Java binding adds its native methods'
# export lines (global property KVR_JNI_DEF_EXPORTS).
function(kvr_write_def_file header out)
  kvr_exported_names(${header} names)
  get_property(jni_exports GLOBAL PROPERTY KVR_JNI_DEF_EXPORTS)
  list(APPEND names ${jni_exports})
  list(JOIN names "\n  " body)
  file(CONFIGURE OUTPUT ${out} CONTENT "; generated from include/KavroCommon.h\nEXPORTS\n  ${body}\n")
endfunction()
