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
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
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

# Last: CPack reads the settings above when it is included.
include(CPack)
