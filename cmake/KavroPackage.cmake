# cmake/KavroPackage.cmake: the packages CPack makes from the install rules. The settings common
# to every generator come first; each package format adds its own below them.

# ---- common to every generator
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the KavroCommon40 authors")
set(CPACK_PACKAGE_CONTACT "the KavroCommon40 authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Common runtime library of the Kavro speech family: memory, thread context, memory files, WAVE I/O, audio output")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_STRIP_FILES OFF)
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

  set(kvr_deb_components runtime dev tool)
  if(KVR_PYTHON)
    list(APPEND kvr_deb_components python)
  endif()
  if(TARGET kavro_audio_jar)
    list(APPEND kvr_deb_components java)
  endif()
  set(CPACK_COMPONENTS_ALL ${kvr_deb_components})

  # component  package name  section  summary
  set(kvr_deb_runtime_row ${kvr_deb_runtime} libs
      "Kavro speech family common runtime library")
  set(kvr_deb_dev_row libkavrocommon40-dev libdevel
      "Kavro speech family common runtime library - development files")
  set(kvr_deb_tool_row kvr sound "Kavro speech family command-line tool for speech files")
  set(kvr_deb_python_row python3-kavro python
      "Kavro speech family speech files, codecs, gain and resampling for numpy (Python 3)")
  set(kvr_deb_java_row libkavrocommon40-java java
      "Kavro speech family common runtime library - Java binding")
  foreach(component IN LISTS kvr_deb_components)
    string(TOUPPER ${component} upper)
    list(GET kvr_deb_${component}_row 0 name)
    list(GET kvr_deb_${component}_row 1 section)
    list(GET kvr_deb_${component}_row 2 summary)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
    # CPack puts the common summary first; this line says what the package holds.
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}.")
    # The licence, as Debian places it: /usr/share/doc/<package>/copyright.
    if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
              RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
  endforeach()

  # The runtime package's shlibs file: programs built against it depend on it through
  # dpkg-shlibdeps (only that package holds a shared library).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # Multi-Arch by package name, added by KavroDebMultiArch.cmake once the packages are made.
  set(CPACK_KVR_MULTIARCH_${kvr_deb_runtime} ${kvr_deb_multiarch})
  set(CPACK_KVR_MULTIARCH_libkavrocommon40-dev ${kvr_deb_multiarch})
  set(CPACK_KVR_MULTIARCH_kvr foreign)
  set(CPACK_KVR_MULTIARCH_python3-kavro foreign)
  # Its Java interface is the same on every architecture; the jar itself differs between builds,
  # so two architectures of it cannot lie side by side.
  set(CPACK_KVR_MULTIARCH_libkavrocommon40-java foreign)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KavroDebMultiArch.cmake)
  # A static link also needs the C++ runtime's development files; kavro_embed_files runs kvr.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
      "${kvr_deb_runtime} (= ${kvr_deb_version}), libc6-dev | libc-dev, libstdc++-dev")
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "kvr (= ${kvr_deb_version}), pkg-config")
  set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)  # only the static archive and a link
  # Architecture-independent files that load the runtime library of the machine's architecture.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${kvr_deb_runtime} (>= ${PROJECT_VERSION}), python3:any, python3-numpy")
  set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "${kvr_deb_runtime} (= ${kvr_deb_version})")
  set(CPACK_DEBIAN_JAVA_PACKAGE_SUGGESTS "default-jre-headless")
endif()

# Last: CPack reads the settings above when it is included.
include(CPack)
