# Installation: the library, its public headers under include/varnok/, a CMake package
# (find_package(varnok) gives varnok::varnok), a pkg-config file, and the varnok command with its
# manual page. The package files are relocatable: the installed tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNOK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnok)

# The headers need C++20 in every program that includes them.
target_compile_features(varnok PUBLIC cxx_std_20)

# Headers keep their folders, so that "encodings/Base64.h" and the headers' own includes resolve
# against include/varnok.
target_include_directories(varnok PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/varnok>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
foreach(dir IN LISTS VARNOK_SOURCE_DIRS)
  if(dir MATCHES "posix$")
    continue()
  endif()
  file(GLOB dir_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  install(FILES ${dir_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnok/${dir})
endforeach()

install(TARGETS varnok EXPORT varnokTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT varnokTargets NAMESPACE varnok:: DESTINATION ${VARNOK_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/varnokConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/varnokConfig.cmake
  INSTALL_DESTINATION ${VARNOK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/varnokConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnokConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/varnokConfigVersion.cmake
  DESTINATION ${VARNOK_INSTALL_CMAKEDIR})

# pkg-config finds the prefix from the file's own place (${pcfiledir}).
file(RELATIVE_PATH VARNOK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/varnok.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnok.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnok.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(RELATIVE_PATH VARNOK_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(varnok_host PROPERTIES INSTALL_RPATH "$ORIGIN/${VARNOK_BIN_TO_LIB}")
install(TARGETS varnok_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page's header names the release's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/host/varnok.1 ${CMAKE_CURRENT_BINARY_DIR}/host/varnok.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/host/varnok.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
