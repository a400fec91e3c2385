# Linking and archiving.
#
# ZT_LINKER (default lld) is given to the compiler as -fuse-ld=<linker> when it can link with it;
# empty, or a linker that is not installed, leaves the compiler's default (ld.bfd). The test
# binaries carry full debug information, and lld links them in about a third of the time of
# ld.bfd (scripts/test.sh installs it).
#
# ZT_THIN_ARCHIVES (on by default) writes the static libraries as thin archives: they name the
# object files in the build folder instead of holding copies of them, which saves writing every
# object twice. The libraries are only linked inside the build folder and never installed.
include(CheckLinkerFlag)

set(ZT_LINKER lld CACHE STRING "Linker given to the compiler with -fuse-ld (empty: the compiler's default)")
if(ZT_LINKER)
  check_linker_flag(CXX -fuse-ld=${ZT_LINKER} ZT_CAN_LINK_WITH_${ZT_LINKER})
  if(ZT_CAN_LINK_WITH_${ZT_LINKER})
    add_link_options(-fuse-ld=${ZT_LINKER})
  else()
    message(STATUS "Linker ${ZT_LINKER} not usable: linking with the compiler's default")
  endif()
endif()

option(ZT_THIN_ARCHIVES "Write the static libraries as thin archives" ON)
if(ZT_THIN_ARCHIVES)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
