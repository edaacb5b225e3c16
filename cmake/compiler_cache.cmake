# A compiler cache shared by every build on this machine. Paths below the
# source tree are hashed relative to it, so a fresh clone in another folder
# (as CI makes) reuses what the working tree compiled, and the reverse.
# ccache's check of header times stays on: a header edited while a build
# compiles it (a merge or checkout mid-build) must not be cached as the
# object of its new text.
find_program(QOR_CCACHE ccache)
get_filename_component(_qor_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
option(QOR_USE_CCACHE "Compile through ccache when it is installed" ON)
if(QOR_USE_CCACHE AND QOR_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_qor_ccache ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${_qor_source_root}
      CCACHE_NOHASHDIR=1
      CCACHE_MAXSIZE=10G
      CCACHE_SLOPPINESS=pch_defines,time_macros
      ${QOR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_qor_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_qor_ccache})
endif()
