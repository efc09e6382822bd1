# cmake/KavroDebMultiArch.cmake: run by CPack after it made the Debian packages, for what CPack of
# CMake 3.25 cannot say itself. Each package that needs it is unpacked with dpkg-deb, mended and
# rebuilt:
# - the Multi-Arch field, from CPACK_KVR_MULTIARCH_<package>;
# - the packages in CPACK_KVR_DROP_LDCONFIG_SCRIPTS lose the postinst/postrm that CPack writes to
#   call ldconfig (their triggers file has dpkg do it);
# - each script or style sheet of generated documentation named in CPACK_KVR_JS_LINKS
#   ("package|file name regex|packaged file|Debian package") becomes a link to Debian's packaged
#   copy, and that package joins Depends;
# - the -dbgsym packages (.ddeb) get their documentation folder as a link to their package's (its
#   licence and changelog), and a list of checksums that names the files by their place in the
#   package (CPack writes its own staging paths there).
# The files (not folders) a package holds, by their place in it (usr/...), as dpkg-deb lists them.
function(kvr_package_files deb out)
  execute_process(COMMAND dpkg-deb --fsys-tarfile ${deb} COMMAND tar -t OUTPUT_VARIABLE listing
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" listing "${listing}")
  list(FILTER listing INCLUDE REGEX "^\\./usr/.*[^/]$")
  list(TRANSFORM listing REPLACE "^\\./" "")
  set(${out} ${listing} PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE name
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(multiarch "${CPACK_KVR_MULTIARCH_${name}}")
  set(links "")
  foreach(row IN LISTS CPACK_KVR_JS_LINKS)
    if(row MATCHES "^${name}\\|")
      list(APPEND links "${row}")
    endif()
  endforeach()
  set(drop_scripts OFF)
  if(name IN_LIST CPACK_KVR_DROP_LDCONFIG_SCRIPTS)
    set(drop_scripts ON)
  endif()
  set(debug_symbols OFF)
  if(deb MATCHES "\\.ddeb$")
    set(debug_symbols ON)
  endif()
  if(NOT multiarch AND NOT links AND NOT drop_scripts AND NOT debug_symbols)
    continue()
  endif()

  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/multiarch/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)

  if(drop_scripts)
    foreach(script postinst postrm)
      if(EXISTS ${tree}/DEBIAN/${script})
        file(READ ${tree}/DEBIAN/${script} text)
        # Only a script that does nothing but call ldconfig goes.
        string(REGEX REPLACE "#[^\n]*|set -e|ldconfig|if [^\n]*then|fi|[ \t\n]" "" rest "${text}")
        if(rest STREQUAL "")
          file(REMOVE ${tree}/DEBIAN/${script})
        endif()
      endif()
    endforeach()
  endif()

  set(added_depends "")
  foreach(row IN LISTS links)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 1 pattern)
    list(GET fields 2 target)
    list(GET fields 3 provider)
    kvr_package_files(${deb} files)
    set(found OFF)
    foreach(file IN LISTS files)
      cmake_path(GET file FILENAME base)
      if(NOT base MATCHES "^${pattern}$" OR IS_SYMLINK ${tree}/${file})
        continue()
      endif()
      cmake_path(GET file PARENT_PATH parent)
      file(RELATIVE_PATH relative /${parent} ${target})
      file(REMOVE ${tree}/${file})
      file(CREATE_LINK ${relative} ${tree}/${file} SYMBOLIC)
      # The link's file leaves the package's list of checksums.
      file(STRINGS ${tree}/DEBIAN/md5sums sums)
      list(FILTER sums EXCLUDE REGEX "  ${file}$")
      list(JOIN sums "\n" sums)
      file(WRITE ${tree}/DEBIAN/md5sums "${sums}\n")
      set(found ON)
    endforeach()
    if(found AND NOT provider IN_LIST added_depends)
      list(APPEND added_depends ${provider})
    endif()
  endforeach()
  foreach(provider IN LISTS added_depends)
    if(control MATCHES "\nDepends: ")
      string(REGEX REPLACE "\nDepends: ([^\n]*)" "\nDepends: \\1, ${provider}" control "${control}")
    else()
      string(APPEND control "\nDepends: ${provider}")
    endif()
  endforeach()

  if(debug_symbols)
    # As Debian's own: the documentation folder is a link to that of the package it belongs to.
    string(REGEX REPLACE "-dbgsym$" "" owner "${name}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${name} SYMBOLIC)
    kvr_package_files(${deb} files)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(IS_SYMLINK ${tree}/${file})
        continue()  # dpkg lists no links
      endif()
      file(MD5 ${tree}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  endif()

  if(multiarch)
    string(REGEX REPLACE "\nMulti-Arch: [^\n]*" "" control "${control}")
    string(APPEND control "\nMulti-Arch: ${multiarch}")
  endif()
  file(WRITE ${tree}/DEBIAN/control "${control}\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb} OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
