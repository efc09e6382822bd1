# cmake/KavroInstall.cmake: installs the header, the shared library (SONAME libKavroCommon40.so.4;
# on Windows bin/KavroCommon40.dll with lib/libKavroCommon40.dll.a and lib/KavroCommon40.def)
# and the static archive, the CMake package (find_package(KavroCommon40 CONFIG) giving
# KavroCommon40::KavroCommon40 and kavro_embed_files), kavrocommon40.pc and, where a JDK was
# found, the Java binding's jar, and the licence (in the documentation folder). tools/CMakeLists.txt
# installs the kvr tool.
include(CMakePackageConfigHelpers)

set(KVR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KavroCommon40)

install(TARGETS KavroCommon40 KavroCommon40_static
        EXPORT KavroCommon40Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/KavroCommon.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT KavroCommon40Targets NAMESPACE KavroCommon40:: DESTINATION ${KVR_PACKAGE_DIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KavroCommon40Config.cmake.in
                              ${PROJECT_BINARY_DIR}/KavroCommon40Config.cmake
                              INSTALL_DESTINATION ${KVR_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR
                                        CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KavroCommon40ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KavroCommon40Config.cmake
              ${PROJECT_BINARY_DIR}/KavroCommon40ConfigVersion.cmake
        DESTINATION ${KVR_PACKAGE_DIR} COMPONENT dev)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/KavroEmbed.cmake)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/KavroEmbed.cmake DESTINATION ${KVR_PACKAGE_DIR}
          COMPONENT dev)
endif()

if(WIN32)
  # Windows: the DLL in bin/ beside kvr.exe, its import library and module-definition file in lib/
  # (MSVC makes its own import library from the .def with "lib /def:").
  install(FILES ${PROJECT_BINARY_DIR}/KavroCommon40.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# pkg-config: the prefix is found from the .pc file's own place, so that an installation moved
# or made with "cmake --install --prefix" still points at itself.
set(KVR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${KVR_PC_DIR})
  set(KVR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH kvr_pc_up /kvr/${KVR_PC_DIR} /kvr)
  string(REGEX REPLACE "/$" "" kvr_pc_up "${kvr_pc_up}")
  set(KVR_PC_PREFIX "\${pcfiledir}/${kvr_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR BINDIR DATADIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(KVR_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(KVR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# What a static link needs besides the archive (C++ runtime, threads, dlopen, shm_open); the
# shared library carries its own.
set(KVR_PC_LIBS_PRIVATE "-lstdc++ -lm -pthread")
foreach(lib IN LISTS CMAKE_DL_LIBS ITEMS rt)
  string(APPEND KVR_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
# The jar only where this build makes it (a JDK was found); without it no jar= is named.
if(TARGET kavro_audio_jar)
  set(KVR_PC_JAR_LINE "jar=${KVR_PC_DATADIR}/java/KavroCommon40.jar")
else()
  set(KVR_PC_JAR_LINE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavrocommon40.pc.in ${PROJECT_BINARY_DIR}/kavrocommon40.pc
               @ONLY)
if(NOT WIN32)  # its static link line (-pthread, -ldl, -lrt) is the POSIX one
  install(FILES ${PROJECT_BINARY_DIR}/kavrocommon40.pc DESTINATION ${KVR_PC_DIR} COMPONENT dev)
endif()

if(TARGET kavro_audio_jar)
  include(UseJava)
  if(WIN32)
    install_jar(kavro_audio_jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java COMPONENT java)
  else()
    # Named as Debian's Java policy asks (lower case, with the version), with the unversioned
    # name and the build's own name KavroCommon40.jar as links to it.
    get_target_property(kvr_jar kavro_audio_jar JAR_FILE)
    set(kvr_jar_name kavrocommon40-${PROJECT_VERSION}.jar)
    install(FILES ${kvr_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java RENAME ${kvr_jar_name}
            COMPONENT java)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/jar-links)
    foreach(link kavrocommon40.jar KavroCommon40.jar)
      file(CREATE_LINK ${kvr_jar_name} ${PROJECT_BINARY_DIR}/jar-links/${link} SYMBOLIC)
      install(FILES ${PROJECT_BINARY_DIR}/jar-links/${link} DESTINATION ${CMAKE_INSTALL_DATADIR}/java
              COMPONENT java)
    endforeach()
    # System.loadLibrary("KavroCommon40") looks for libKavroCommon40.so; a link in the JNI folder
    # of the library folder gives it the runtime library without the development files. Windows
    # finds the DLL in bin/, and a ZIP holds no links.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/jni)
    file(CREATE_LINK ../libKavroCommon40.so.${PROJECT_VERSION_MAJOR}
         ${PROJECT_BINARY_DIR}/jni/libKavroCommon40.so SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/jni/libKavroCommon40.so
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/jni COMPONENT java)
  endif()
endif()
