# cmake/KavroPackage.cmake: the packages CPack makes from the install rules. The settings common
# to every generator come first; each package format adds its own below them.

# ---- common to every generator
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the KavroCommon40 authors")
# A package's maintainer field names a person or list and an address to reach them.
set(KVR_PACKAGE_CONTACT "KavroCommon40 maintainers <kavrocommon40@example.org>" CACHE STRING
    "Maintainer of the packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${KVR_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Common runtime library of the Kavro speech family: memory, thread context, memory files, WAVE I/O, audio output")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
# Binaries are stripped: in the ZIP by CPack; in the Debian packages by CPack's Debian generator,
# which moves their debug information into -dbgsym packages (below), and needs them unstripped.
if(WIN32)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_STRIP_FILES OFF)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()

# ---- ZIP (the Windows package): KavroCommon40-<version>-win32.zip or -win64.zip, every install
# component in the one archive, under a folder of the same name.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(kvr_package_system win64)
  else()
    set(kvr_package_system win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${kvr_package_system})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# ---- DEB (Linux): one Debian package per install component. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so that the library goes into the multiarch folder
# (lib/<triplet>); then `cpack -G DEB` in the build folder.
if(UNIX AND NOT APPLE)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
  set(kvr_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(kvr_deb_runtime libkavrocommon40-${PROJECT_VERSION_MAJOR})
  # Packages of one architecture may be installed beside those of another only where every
  # architecture-dependent file lies in the multiarch folder.
  if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/[^/]+-linux-gnu[^/]*$")
    set(kvr_deb_multiarch same)
  else()
    set(kvr_deb_multiarch "")
  endif()

  # The changelog every package carries (Debian's format, compressed as Debian's tools do).
  set(KVR_RELEASE_DATE "Mon, 04 Jan 2027 00:00:00 +0000")
  set(kvr_deb_changelog_text "kavrocommon40 (${kvr_deb_version}) unstable; urgency=medium

  * Release ${PROJECT_VERSION} of KavroCommon40.

 -- ${KVR_PACKAGE_CONTACT}  ${KVR_RELEASE_DATE}
")
  set(kvr_deb_changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog.Debian "${kvr_deb_changelog_text}")
  file(REMOVE ${kvr_deb_changelog})
  execute_process(COMMAND gzip -9n changelog.Debian WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
                  COMMAND_ERROR_IS_FATAL ANY)

  set(kvr_deb_components runtime dev tool)
  if(KVR_PYTHON)
    list(APPEND kvr_deb_components python)
  endif()
  if(TARGET kavro_audio_jar)
    list(APPEND kvr_deb_components java)
  endif()
  if(KVR_DOCS)
    list(APPEND kvr_deb_components doc)
  endif()
  set(CPACK_COMPONENTS_ALL ${kvr_deb_components})

  # component: package name, section, synopsis (under 80 characters: Debian shows it in lists)
  set(kvr_deb_runtime_row ${kvr_deb_runtime} libs "Kavro speech family common runtime library")
  set(kvr_deb_dev_row libkavrocommon40-dev libdevel
      "Kavro speech family common runtime library - development files")
  set(kvr_deb_tool_row kvr sound "command-line tool for speech files of the Kavro family")
  set(kvr_deb_python_row python3-kavro python "speech files and G.711 codecs on numpy arrays")
  set(kvr_deb_java_row libkavrocommon40-java java
      "Java binding of the Kavro speech family audio playback")
  set(kvr_deb_doc_row libkavrocommon40-doc doc
      "Kavro speech family common runtime library - API reference")
  # The description after the synopsis, in lines of Debian's width, paragraphs apart; the
  # library's own packages begin with what the library is.
  set(kvr_deb_about [=[
KavroCommon40 is the common runtime of the Kavro speech family: a memory
pool with statistics, per-thread state and error reports, streams over
disk files and files compiled into the program, audio sample codecs, gain
and resampling, speech (WAV) file reading and writing, and audio playback,
behind a flat C interface.

]=])
  set(kvr_deb_runtime_text "${kvr_deb_about}This package holds the shared library.")
  set(kvr_deb_dev_text "${kvr_deb_about}" [=[
This package holds the header, the static library, the CMake package and
the pkg-config file.]=])
  set(kvr_deb_tool_text [=[
kvr shows what a speech file holds (form, rate, samples, duration, or
why it is refused), converts files (cut, resample, change the level,
re-encode to WAV, raw PCM or G.711), plays them on the sound device, and
writes C source that compiles files into a program.]=])
  set(kvr_deb_python_text [=[
The kavro package reads and writes speech (WAV) files as numpy arrays,
encodes and decodes mu-law and A-law, changes the level, resamples and
plays samples, through the KavroCommon40 runtime library.]=])
  set(kvr_deb_java_text [=[
The class kavro.audio.JNIAudioOut plays speech files and samples through
the KavroCommon40 runtime library. This package holds the jar, its API
documentation and the link through which the Java runtime loads the
library.]=])
  set(kvr_deb_doc_text "${kvr_deb_about}" [=[
This package holds the HTML reference of every function, record and
constant of the C interface.]=])
  foreach(component IN LISTS kvr_deb_components)
    string(TOUPPER ${component} upper)
    list(GET kvr_deb_${component}_row 0 name)
    list(GET kvr_deb_${component}_row 1 section)
    list(GET kvr_deb_${component}_row 2 summary)
    string(CONCAT about ${kvr_deb_${component}_text})
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
    # The first line is the synopsis, the rest the description as written above.
    set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${about}")
    # The licence and the changelog, as Debian places them: /usr/share/doc/<package>/.
    if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
              RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${kvr_deb_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  # The package summary CPack would put before each description: each package has its own.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

  # The runtime package's shlibs file: programs built against it depend on it through
  # dpkg-shlibdeps (only that package holds a shared library). The loader's cache is renewed by
  # dpkg's ldconfig trigger, not by maintainer scripts.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(kvr_deb_control ${CMAKE_CURRENT_LIST_DIR}/debian)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${kvr_deb_control}/runtime/triggers)
  set(CPACK_KVR_DROP_LDCONFIG_SCRIPTS ${kvr_deb_runtime})
  # Stripped binaries, their debug information in <package>-dbgsym (a RelWithDebInfo build has it).
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_TOOL_DEBUGINFO_PACKAGE ON)
  # Multi-Arch by package name, added by KavroDebMultiArch.cmake once the packages are made.
  set(CPACK_KVR_MULTIARCH_${kvr_deb_runtime} ${kvr_deb_multiarch})
  set(CPACK_KVR_MULTIARCH_libkavrocommon40-dev ${kvr_deb_multiarch})
  set(CPACK_KVR_MULTIARCH_kvr foreign)
  set(CPACK_KVR_MULTIARCH_python3-kavro foreign)
  set(CPACK_KVR_MULTIARCH_libkavrocommon40-doc foreign)
  # Its Java interface is the same on every architecture; the jar itself differs between builds,
  # so two architectures of it cannot lie side by side.
  set(CPACK_KVR_MULTIARCH_libkavrocommon40-java foreign)
  # The scripts that generated documentation carries come from Debian's packages: the post-build
  # step replaces each copy with a link to the packaged file and adds the package to Depends.
  # <package> <file name pattern> <link target> <Debian package>
  set(CPACK_KVR_JS_LINKS
      "libkavrocommon40-java|jquery-[0-9.]+([.]min)?[.]js|/usr/share/javascript/jquery/jquery.min.js|libjs-jquery"
      "libkavrocommon40-java|jquery-ui([.]min)?[.]js|/usr/share/javascript/jquery-ui/jquery-ui.min.js|libjs-jquery-ui"
      "libkavrocommon40-java|jquery-ui([.]min)?[.]css|/usr/share/javascript/jquery-ui/themes/base/jquery-ui.min.css|libjs-jquery-ui"
      "libkavrocommon40-doc|jquery[.]js|/usr/share/javascript/jquery/jquery.min.js|libjs-jquery")
  set(CPACK_KVR_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_KVR_CHANGELOG ${kvr_deb_changelog})
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KavroDebMultiArch.cmake)
  # A static link also needs the C++ runtime's development files (the compiler's own version, as
  # libstdc++-dev alone is a virtual package); kavro_embed_files runs kvr.
  set(kvr_deb_gcc_major 12)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(REGEX MATCH "^[0-9]+" kvr_deb_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  endif()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
      "${kvr_deb_runtime} (= ${kvr_deb_version}), libc6-dev | libc-dev, libstdc++-${kvr_deb_gcc_major}-dev | libstdc++-dev")
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "kvr (= ${kvr_deb_version}), pkg-config")
  set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)  # only the static archive and a link
  # The library loads libasound.so.2 when it first plays: without it playback is silent.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libasound2")
  set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "libasound2")
  # Architecture-independent files that load the runtime library of the machine's architecture,
  # byte-compiled on installation and cleaned away on removal as Debian's Python packages are.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${kvr_deb_runtime} (>= ${PROJECT_VERSION}), python3:any, python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${kvr_deb_control}/python/postinst
                                                ${kvr_deb_control}/python/prerm)
  set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "${kvr_deb_runtime} (= ${kvr_deb_version})")
  set(CPACK_DEBIAN_JAVA_PACKAGE_RECOMMENDS "default-jre-headless | java11-runtime-headless")
  set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
endif()

# Last: CPack reads the settings above when it is included.
include(CPack)
