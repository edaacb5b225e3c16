# Flags and helpers shared by every target of the project.
add_library(qor_flags INTERFACE)
target_compile_options(qor_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# mold links the sanitized test binaries in a fraction of the time of ld.bfd.
find_program(QOR_MOLD mold)
option(QOR_USE_MOLD "Link with mold when it is installed" ON)
if(QOR_USE_MOLD AND QOR_MOLD)
  target_link_options(qor_flags INTERFACE -fuse-ld=mold)
endif()
if(QOR_SANITIZE)
  target_compile_options(qor_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
endif()

# qor_add_tests(NAME dir...): one GoogleTest binary per area, from every .cpp
# in the given folders; each test case is registered with CTest.
include(GoogleTest)
function(qor_add_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main qor_flags)
  # The label names the binary, so CTest's label summary gives each suite's time.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
