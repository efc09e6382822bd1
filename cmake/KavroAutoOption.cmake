# cmake/KavroAutoOption.cmake: kvr_auto_option(NAME HELP DEFAULT), an option whose default is
# worked out at configure time (a dependency found or not). option() would keep the first
# configure's answer in the cache for good; here, while the cached value is still the one chosen
# automatically, it follows DEFAULT at every configure, and a value the user set (-DNAME=...,
# ccmake, the cache editor) is kept. A value set equal to the automatic one cannot be told from
# it, and follows like it until the two differ.
function(kvr_auto_option name help default)
  if(default)
    set(default ON)
  else()
    set(default OFF)
  endif()
  set(marker _${name}_AUTOMATIC)
  set(automatic FALSE)
  if(NOT DEFINED CACHE{${name}})
    set(automatic TRUE)
  elseif(DEFINED CACHE{${marker}})
    # Still the automatic value when it equals what was chosen last time.
    set(cached "$CACHE{${name}}")
    if((cached AND "$CACHE{${marker}}") OR (NOT cached AND NOT "$CACHE{${marker}}"))
      set(automatic TRUE)
    endif()
  endif()
  if(automatic)
    set(${name} ${default} CACHE BOOL "${help}" FORCE)
    set(${marker} ${default} CACHE INTERNAL "the value of ${name} chosen automatically")
  else()
    set_property(CACHE ${name} PROPERTY TYPE BOOL)
    set_property(CACHE ${name} PROPERTY HELPSTRING "${help}")
    unset(${marker} CACHE)  # the user's choice from now on
  endif()
  set(${name} "$CACHE{${name}}" PARENT_SCOPE)
endfunction()
