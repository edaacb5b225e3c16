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
# g++ collects its own garbage each time its heap grows by a third past a
# few MB. Collecting only once the heap has doubled past 512 MB took 3 % off
# the compile time of eight unity batches measured side by side (9 % off
# the session tests' batch), for up to 280 MB more memory in some batches.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qor_flags INTERFACE --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()
# g++ 12 optimising warns inside libstdc++'s own string and vector code:
# -Wrestrict on std::string's operator+ and insert (GCC bug 105329) and
# -Wstringop-overread on comparing two byte vectors, with bounds of 2^63 no
# call can reach. Both are gone in GCC 13; the warnings name no fault of
# ours, so they are off where they appear.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qor_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict -Wno-stringop-overread>)
endif()
# In a unity batch every source but the first is an included file, so g++
# takes the types of its anonymous namespace for a header's and warns when a
# coroutine frame or a template holds one; compiled alone the same code is
# silent.
if(QOR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qor_flags INTERFACE -Wno-subobject-linkage)
endif()
# UndefinedBehaviorSanitizer's null and alignment checks wrap every use of a
# pointer in a test of its own: together they were a quarter of the test
# build's compile time. AddressSanitizer already stops a test at a null
# dereference, with its stack, and a misaligned access does no harm on the
# machines the program runs on; every other check stays.
if(QOR_SANITIZE)
  target_compile_options(qor_flags INTERFACE -fsanitize=address,undefined -fno-sanitize=alignment,null
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qor_flags INTERFACE -fsanitize=address,undefined)
  # The sanitizers' data beside every check and every global (source places,
  # type descriptors, redzones) is full of pointers: a position-independent
  # executable has the loader relocate about a million of them at each
  # start, writing over some 40 MB, and the suites start the engine and the
  # test programs thousands of times. Linked at fixed addresses, an
  # executable starts without that work. The Release build stays
  # position-independent.
  target_link_options(qor_flags INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# qor_outline_sanitizer_checks(TARGET): AddressSanitizer checks each memory
# access of TARGET through a call instead of code written out at the access.
# It finds the same faults; the code runs slower, which the tests' own code,
# unlike the engine's, can afford, and it compiles in up to a tenth less time.
function(qor_outline_sanitizer_checks target)
  if(QOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE --param=asan-instrumentation-with-call-threshold=0)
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
  # The shared engine first: the static layers that ARG_LIBS bring after it
  # then have nothing left to give.
  if(TARGET qor_test_engine)
    target_link_libraries(${name} PRIVATE qor_test_engine)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main qor_flags)
  qor_outline_sanitizer_checks(${name})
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

# qor_balance_unity_batches(DIR MAX): gives every unity-built target under
# DIR the batch size that spreads its compiled files evenly over the fewest
# batches of at most MAX files (23 files: one batch of 23, not 16 and 7;
# 75 files: four of 19).
function(qor_balance_unity_batches dir max)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(count 0)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(apart ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT apart)
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(count GREATER 0)
      math(EXPR batches "(${count} + ${max} - 1) / ${max}")
      math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
      set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qor_balance_unity_batches(${subdir} ${max})
  endforeach()
endfunction()
