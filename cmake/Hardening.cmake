# The hardening every build gets unless VARNOK_HARDENING is OFF (the sanitizer and fuzz builds,
# which look for faults rather than ship, leave out what gets in their way). CI checks the
# released files for each of these (scripts/check-hardening); docs/cpp.md lists them and what
# they cost.
#
# Linux (GCC or clang):
#   -fstack-protector-strong       a canary in every function with an array or an address taken
#   -D_FORTIFY_SOURCE=3            (2 where the compiler and C library have no level 3) in
#                                  optimised builds only: glibc checks sizes of memcpy, snprintf, ...
#   -fstack-clash-protection       large or variable stack frames probed page by page
#   -fcf-protection=full           CET: ENDBR64 at indirect branch targets, shadow-stack marking
#   -Wformat -Werror=format-security
#   -Wl,-z,relro -Wl,-z,now        relocations read-only after start, every symbol bound at load
# Windows (mingw-w64; cmake/Windows.cmake links the runtime statically):
#   -fstack-protector-strong       with GCC's libssp linked in statically (no libssp-0.dll)
#   --dynamicbase --nxcompat       ASLR and DEP; x86-64: --high-entropy-va, with which binutils
#                                  places the image above 4 GiB; i686: --no-seh (docs/windows.md says why no code of the
#                                  DLL uses structured exception handling)
option(VARNOK_HARDENING "Build with stack protector, _FORTIFY_SOURCE, CET and full RELRO" ON)
if(NOT VARNOK_HARDENING)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

if(WIN32)
  # Debian's mingw-w64 10 has no stack protector of its own: GCC's libssp provides
  # __stack_chk_fail and the guard, linked statically by the -static of cmake/Windows.cmake.
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    # binutils 2.36 and later put a 64-bit DLL's image base above 4 GiB (one derived from the
    # file name) whenever the high-entropy flag is set; scripts/check-hardening checks the base.
    add_link_options(LINKER:--high-entropy-va)
  else()
    add_link_options(LINKER:--no-seh)
  endif()
  return()
endif()

add_compile_options(-fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  add_compile_options(-fcf-protection=full)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs optimisation (glibc warns otherwise) and gets in the sanitizers' way
# (their interceptors do not see the checked functions). The highest level the compiler and C
# library honour: glibc 2.34 with GCC 12 or clang 9 knows 3.
if(NOT VARNOK_SANITIZE AND NOT VARNOK_TSAN)
  include(CheckCXXSourceCompiles)
  set(fortify_probe "#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < @level@
#error the C library does not honour this level
#endif
int main() { return 0; }")
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    string(REPLACE @level@ ${level} probe "${fortify_probe}")
    check_cxx_source_compiles("${probe}" VARNOK_FORTIFY_${level})
    unset(CMAKE_REQUIRED_FLAGS)
    if(VARNOK_FORTIFY_${level})
      set(VARNOK_FORTIFY_LEVEL ${level})
      break()
    endif()
  endforeach()
  if(VARNOK_FORTIFY_LEVEL)
    # -U first: flags such as dpkg-buildflags' CPPFLAGS may define another level.
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=${VARNOK_FORTIFY_LEVEL}>")
  else()
    message(WARNING "varnok: the C library honours no _FORTIFY_SOURCE level; built without it")
  endif()
endif()
