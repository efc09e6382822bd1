# The export lists of the shared library, written from the public header.

# The public header, read once per configure: kvr_parse_header keeps, in global properties, the
# functions it declares with KVR_API (KVR_HEADER_FUNCTIONS, for the export lists) and every name
# it declares (KVR_HEADER_NAMES: functions, macros, types and callback types, which the file-map
# generator never gives an array). Both lists sorted.
function(kvr_parse_header header)
  get_property(parsed GLOBAL PROPERTY KVR_HEADER_PARSED)
  if(parsed STREQUAL header)
    return()
  endif()
  file(READ ${header} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")  # block comments
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "#[^\n]*" " " declarations "${text}")  # the KVR_API definition itself
  kvr_header_matches("${declarations}" "KVR_API[^;(]*\\(" functions)
  set(names "")
  foreach(pattern IN ITEMS "KVR_API[^;(]*\\(" "#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*"
                           "}[ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*;"
                           "\\([ \t]*\\*[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\\)"
                           "typedef[ \t]+struct[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+[A-Za-z_][A-Za-z0-9_]*")
    kvr_header_matches("${text}" "${pattern}" found)
    list(APPEND names ${found})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set_property(GLOBAL PROPERTY KVR_HEADER_FUNCTIONS "${functions}")
  set_property(GLOBAL PROPERTY KVR_HEADER_NAMES "${names}")
  set_property(GLOBAL PROPERTY KVR_HEADER_PARSED "${header}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()

# The names that the declarations matching pattern declare: the last identifier of each match
# (before its "(" or ";"), or a macro's name; sorted, once each.
function(kvr_header_matches text pattern out)
  string(REGEX MATCHALL "${pattern}" decls "${text}")
  set(names "")
  foreach(decl IN LISTS decls)
    if(pattern MATCHES "^#")
      string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)$" _ "${decl}")
    else()
      string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[^A-Za-z0-9_]*$" _ "${decl}")
    endif()
    if(CMAKE_MATCH_1)
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The names the header declares with KVR_API, sorted, in `out_names`.
function(kvr_exported_names header out_names)
  kvr_parse_header(${header})
  get_property(names GLOBAL PROPERTY KVR_HEADER_FUNCTIONS)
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
