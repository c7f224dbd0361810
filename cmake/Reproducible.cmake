# What makes one commit build to the same bytes wherever and whenever it is built (scripts/release,
# scripts/check-reproducible):
# - no path of the source or build tree in the objects: __FILE__, debug information and the
#   build ID computed over it name files relative to the source tree (-ffile-prefix-map; the
#   build tree's own files, generated ones, as ./build/... when it lies inside the source tree);
# - no time: Windows images and their export tables carry no link time (--no-insert-timestamp),
#   and nothing compiled reads __DATE__ or __TIME__ (-Werror=date-time);
# - run paths relative to $ORIGIN, not naming the build tree.
# The packaging steps take their times from SOURCE_DATE_EPOCH, the last commit's time.
option(VARNOK_REPRODUCIBLE "Build without the paths of the trees and without times" ON)
if(NOT VARNOK_REPRODUCIBLE)
  return()
endif()

# GCC tries the last map first: the source tree's wins for a build tree inside it.
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=. -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -Werror=date-time)
# The run paths of the build tree's programs as $ORIGIN-relative ones: the installed programs
# keep the build's run path string in their string table after install removes or replaces it.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
