# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-i686.cmake, cmake/mingw-x86_64.cmake).
#
# The class folders and the portable platform layer build over platform/win/ into the static
# library varnok_core, which the automation server DLL links. The compiler's own libraries
# (libgcc, libstdc++, winpthread) are linked statically into every program and DLL, so nothing
# needs the compiler's runtime DLLs.

# 32-bit x86: double arithmetic in SSE2 registers, so that every double result is rounded to
# double precision exactly as on the other targets (x87 registers keep 80-bit intermediates).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
add_link_options(-static)
# Windows keeps the stack aligned to 16 bytes only, and GCC cannot realign it to 32 or 64 on
# 64-bit Windows, so an aligned move of an AVX or AVX-512 value on a stack slot would fault. The
# assembler writes every aligned vector move as an unaligned one instead, which costs nothing
# on aligned data; scripts/windows-checks makes sure the library holds no aligned ymm/zmm move.
add_compile_options(-Wa,-muse-unaligned-vector-move)
# The platform headers as of Windows 7; no min/max macros to collide with the standard library.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)

set(VARNOK_SOURCE_DIRS platform platform/win encodings des http settings)
set(VARNOK_SOURCES)
foreach(dir IN LISTS VARNOK_SOURCE_DIRS)
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND VARNOK_SOURCES ${dir_sources})
endforeach()

add_library(varnok_core STATIC ${VARNOK_SOURCES})
target_include_directories(varnok_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(varnok_core PUBLIC cxx_std_20)
include(${CMAKE_CURRENT_SOURCE_DIR}/platform/win/deps.cmake)

enable_testing()
if(VARNOK_BUILD_TESTS)
  add_subdirectory(tests/windows)
endif()
add_subdirectory(frame/win)
# The timing program for x86-64 only: this kernel runs 32-bit programs only under emulation,
# whose timings mean nothing.
if(VARNOK_BUILD_BENCH AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  add_subdirectory(bench)
endif()
