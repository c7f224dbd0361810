# Installation: the library, its public headers under include/varnok/ (varnok.hpp and what it includes), a CMake package
# (find_package(varnok) gives varnok::varnok), a pkg-config file, and the varnok command with its
# manual page. The package files are relocatable: the installed tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNOK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnok)

# The headers need C++20 in every program that includes them.
target_compile_features(varnok PUBLIC cxx_std_20)

# The installed headers: <varnok/varnok.hpp> and exactly the headers it includes, which keep their
# folders, so that "encodings/Base64.h" and the headers' own includes resolve against
# include/varnok. Nothing else is installed: the rest of the tree is the library's inside.
# tests/install/check_install.sh fails when this list and the umbrella's includes differ.
target_include_directories(varnok PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/varnok>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(VARNOK_PUBLIC_HEADERS
  des/DES.h
  encodings/Base64.h encodings/UTF8.h
  frame/Binding.h frame/ClassTable.h frame/Exports.h frame/Identifiers.h frame/LateBound.h
  frame/MemberText.h frame/Objects.h
  http/HttpDownload.h http/HttpRequest.h
  platform/Api.h platform/AutomationError.h platform/ByteArray.h platform/CodePage.h platform/Com.h
  platform/Convert.h platform/CreateObject.h platform/DateFormat.h platform/Engaged.h platform/Files.h
  platform/InternetClient.h platform/Processor.h platform/Random.h platform/Registry.h
  platform/TempFile.h platform/Text.h platform/Variant.h
  settings/INIUtil.h settings/LogTools.h)
foreach(header IN LISTS VARNOK_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnok/${folder})
endforeach()
# The C interface: <varnok/varnok.h>, which includes nothing of the library's.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/varnok/varnok.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/include/varnok/varnok.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnok)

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

# pkg-config finds the prefix from the file's own place (${pcfiledir}). varnok is the C++
# interface's module, varnok-c the C interface's (without the C++ standard flag).
file(RELATIVE_PATH VARNOK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/varnok.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnok.pc @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/varnok-c.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnok-c.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnok.pc ${CMAKE_CURRENT_BINARY_DIR}/varnok-c.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A library installed under /usr/local or /usr is found through the loader's cache, which knows it
# only after ldconfig: the install runs it there (as root, and not into a DESTDIR, a package's
# staging tree), so that a program linked against the library runs at once.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    find_program(VARNOK_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
    if(VARNOK_LDCONFIG)
      execute_process(COMMAND ${VARNOK_LDCONFIG} RESULT_VARIABLE ldconfig_result ERROR_QUIET)
    endif()
    if(NOT VARNOK_LDCONFIG OR NOT ldconfig_result EQUAL 0)
      message(WARNING "ldconfig did not run: run it as root, or programs will not find libvarnok")
    endif()
  endif()
]])

file(RELATIVE_PATH VARNOK_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(varnok_host PROPERTIES INSTALL_RPATH "$ORIGIN/${VARNOK_BIN_TO_LIB}")
install(TARGETS varnok_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page's header names the release's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/host/varnok.1 ${CMAKE_CURRENT_BINARY_DIR}/host/varnok.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/host/varnok.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
