# Flags and helpers shared by every target of the project.
set(QOR_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(qor_flags INTERFACE)
target_compile_options(qor_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# __FILE__ (in every test's failure location) names sources from the top of
# the tree, so a clone in another folder preprocesses to the same text and
# hits the compiler cache the working tree filled.
get_filename_component(_qor_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
target_compile_options(qor_flags INTERFACE -fmacro-prefix-map=${_qor_top}/=)
# mold links the sanitized test binaries in a fraction of the time of ld.bfd.
find_program(QOR_MOLD mold)
option(QOR_USE_MOLD "Link with mold when it is installed" ON)
if(QOR_USE_MOLD AND QOR_MOLD)
  target_link_options(qor_flags INTERFACE -fuse-ld=mold)
endif()
# In a unity batch every source but the first is an included file, so g++
# takes the types of its anonymous namespace for a header's and warns when a
# coroutine frame or a template holds one; compiled alone the same code is
# silent.
if(QOR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qor_flags INTERFACE -Wno-subobject-linkage)
endif()
if(QOR_SANITIZE)
  target_compile_options(qor_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
endif()

# Precompiled headers: the standard library, Asio's coroutine machinery,
# fmt, tl::expected (and GoogleTest for the tests) were parsed again by every
# unity batch, about 20 of the 50 CPU seconds a typical test batch takes.
# One header per family (core/pch) is compiled once by a small target of its
# own and every target of that family reuses it; a target whose flags differ
# would get an unusable header, and -Winvalid-pch says so. ccache caches
# both the header and its users: CMake passes it with -include, and the
# cache's sloppiness allows pch_defines and time_macros
# (cmake/compiler_cache.cmake).
option(QOR_PCH "Precompile the headers that nearly every file includes" ${QOR_UNITY_BUILD})
if(QOR_PCH)
  target_compile_options(qor_flags INTERFACE -Winvalid-pch)
  set(_qor_pch_anchor ${CMAKE_BINARY_DIR}/qor_pch_anchor.cpp)
  file(CONFIGURE OUTPUT ${_qor_pch_anchor} CONTENT "// Compiles the precompiled header of its target.\n")
  # qor_pch_family(NAME HEADER LIBS...): the target that owns one family's
  # precompiled header, compiled with exactly the flags of its users.
  function(qor_pch_family name header)
    add_library(${name} OBJECT ${_qor_pch_anchor})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_compile_definitions(${name} PRIVATE QOR_VERSION="${PROJECT_VERSION}")
    target_include_directories(${name} PRIVATE ${_qor_top}/core/include)
    target_precompile_headers(${name} PRIVATE ${header})
  endfunction()
  qor_pch_family(qor_pch_engine ${_qor_top}/core/pch/engine_pch.hpp
    qor_flags qor_asio tl::expected nlohmann_json::nlohmann_json fmt::fmt)
  if(QOR_BUILD_TESTS)
    qor_pch_family(qor_pch_tests ${_qor_top}/core/pch/test_pch.hpp
      qor_flags qor_asio tl::expected nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
  endif()
endif()
# qor_use_pch(TARGET FAMILY): TARGET compiles with FAMILY's precompiled header.
function(qor_use_pch target family)
  if(QOR_PCH AND TARGET ${family})
    target_precompile_headers(${target} REUSE_FROM ${family})
  endif()
endfunction()

# qor_add_tests(NAME dir...): one GoogleTest binary per area, from every .cpp
# in the given folders; each test suite of it is one CTest entry, labelled
# with the binary's name so that CTest's label summary gives each binary's
# time. GoogleTest's JSON reports land in build/gtest-results.
set(QOR_GTEST_RESULTS ${CMAKE_BINARY_DIR}/gtest-results)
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
  qor_use_pch(${name} qor_pch_tests)
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${name}> -DOUTPUT=${suites_file} -DLABEL=${name}
            -DRESULTS=${QOR_GTEST_RESULTS}/${name} -P ${QOR_CMAKE_DIR}/gtest_suites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  # Until the binary is built, CTest reports it as one failing entry.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
