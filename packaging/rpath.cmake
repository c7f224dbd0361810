# cmake -DFILE=PATH [-DRPATH=RUN-PATH] -P rpath.cmake: sets the run path of the ELF file PATH to
# RUN-PATH, or removes it when RPATH is not given.
if(NOT FILE)
  message(FATAL_ERROR "rpath.cmake needs -DFILE=PATH")
endif()
if(RPATH)
  file(RPATH_SET FILE ${FILE} NEW_RPATH ${RPATH})
else()
  file(RPATH_REMOVE FILE ${FILE})
endif()
