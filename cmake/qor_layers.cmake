# Where the engine's files compile, declared by each source folder in its
# own CMakeLists.txt, so that a new subsystem adds its folders and edits no
# list elsewhere. A folder compiles into one layer, the one its name shows:
# src/<area>/ into qor_<area>, src/records/ into qor_records and
# src/engine/ (with each subsystem's module and handlers in
# src/engine/modules/<area>/) into the engine. Both the engine build (core/CMakeLists.txt) and the fuzz
# build (core/fuzz) read the same declarations:
#
#   qor_layer(NAME [TOP] [LINKS lower...] [PRIVATE lib...])
#     A layer: one static library. The first layer a folder declares takes
#     every file of that folder (and its subfolders) that nothing else
#     claims. TOP links every other layer (the engine).
#   qor_sources(LAYER [FUZZ] file-or-pattern...)
#     Files of this folder that compile into LAYER, the folder's own or, in
#     a folder of no layer of its own, the one it belongs to. The first
#     claim of a file wins. FUZZ also compiles them into the fuzz build, so
#     they must stay free of Asio coroutines and <ranges> views (clang 14
#     with libstdc++ 12 compiles that build; qor_check_fuzz_sources checks).
#   qor_compile_apart(file...)
#     Files of this folder that compile on their own, outside the unity
#     batches, so that adding them does not regroup other folders' files.
#     The engine build applies it where it makes its targets; the fuzz
#     build, which compiles none of them, ignores it.
#
# Files named `*_module.cpp` (a subsystem's module, built by the engine's
# module list) and `*_methods.cpp` (its request handlers) are the engine's:
# they sit under src/engine/, and the configure step refuses one elsewhere.

set(QOR_CORE_SRC ${CMAKE_CURRENT_LIST_DIR}/../core/src)
get_filename_component(QOR_CORE_SRC ${QOR_CORE_SRC} ABSOLUTE)

function(qor_compile_apart)
  foreach(file IN LISTS ARGN)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QOR_COMPILE_APART ${file})
  endforeach()
endfunction()

function(qor_layer name)
  cmake_parse_arguments(ARG "TOP" "" "LINKS;PRIVATE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QOR_LAYER_NAMES ${name})
  set_property(GLOBAL PROPERTY QOR_LAYER_${name}_LINKS ${ARG_LINKS})
  set_property(GLOBAL PROPERTY QOR_LAYER_${name}_PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL PROPERTY QOR_LAYER_${name}_TOP ${ARG_TOP})
  get_property(owner GLOBAL PROPERTY QOR_FOLDER_LAYER_${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT owner AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${QOR_CORE_SRC}/")
    set_property(GLOBAL PROPERTY QOR_FOLDER_LAYER_${CMAKE_CURRENT_SOURCE_DIR} ${name})
  endif()
endfunction()

function(qor_sources layer)
  cmake_parse_arguments(ARG "FUZZ" "" "" ${ARGN})
  get_property(claimed GLOBAL PROPERTY QOR_CLAIMED)
  set(files)
  foreach(pattern IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(GLOB matches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(NOT matches)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: no file matches ${pattern}")
    endif()
    list(APPEND files ${matches})
  endforeach()
  foreach(file IN LISTS files)
    if(file IN_LIST claimed)
      continue()
    endif()
    list(APPEND claimed ${file})
    set_property(GLOBAL APPEND PROPERTY QOR_LAYER_${layer}_CLAIMED ${file})
    if(ARG_FUZZ)
      set_property(GLOBAL APPEND PROPERTY QOR_FUZZ_SOURCES ${file})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QOR_CLAIMED ${claimed})
endfunction()

# Reads every source folder's declarations. A folder with sources other
# than handlers must say where they compile.
function(qor_read_source_folders binary_root)
  file(GLOB folders LIST_DIRECTORIES true ${QOR_CORE_SRC}/*)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${folder})
      continue()
    endif()
    get_filename_component(folder_name ${folder} NAME)
    if(EXISTS ${folder}/CMakeLists.txt)
      add_subdirectory(${folder} ${binary_root}/${folder_name})
      continue()
    endif()
    file(GLOB_RECURSE sources ${folder}/*.cpp)
    if(sources)
      message(FATAL_ERROR "${folder} has sources but no CMakeLists.txt saying which layer they "
                          "compile into, e.g. qor_layer(qor_${folder_name} LINKS <lower layers>)")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QOR_CORE_SRC})
endfunction()

# Every source file must land somewhere: a folder's own layer or a claim;
# and modules and handlers land in the engine.
function(qor_check_all_sources_placed)
  get_property(claimed GLOBAL PROPERTY QOR_CLAIMED)
  file(GLOB_RECURSE all ${QOR_CORE_SRC}/*.cpp)
  foreach(file IN LISTS all)
    if(file MATCHES "_(methods|module)\\.cpp$" AND NOT file MATCHES "^${QOR_CORE_SRC}/engine/")
      message(FATAL_ERROR "${file}: modules and handlers are the engine's; put it in "
                          "src/engine/modules/<area>/ (a subsystem's module and handlers sit there)")
    endif()
    file(RELATIVE_PATH relative ${QOR_CORE_SRC} ${file})
    string(REGEX REPLACE "/.*" "" folder_name "${relative}")
    get_property(owner GLOBAL PROPERTY QOR_FOLDER_LAYER_${QOR_CORE_SRC}/${folder_name})
    if(NOT owner AND NOT file IN_LIST claimed)
      message(FATAL_ERROR "${file}: no layer takes it; claim it with qor_sources() in its folder's CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# The sources of one layer, after every folder has been read.
function(qor_layer_sources name out)
  get_property(claimed GLOBAL PROPERTY QOR_CLAIMED)
  get_property(sources GLOBAL PROPERTY QOR_LAYER_${name}_CLAIMED)
  file(GLOB folders LIST_DIRECTORIES true ${QOR_CORE_SRC}/*)
  foreach(folder IN LISTS folders)
    get_property(owner GLOBAL PROPERTY QOR_FOLDER_LAYER_${folder})
    if(owner STREQUAL name)
      file(GLOB_RECURSE own CONFIGURE_DEPENDS ${folder}/*.cpp)
      foreach(file IN LISTS own)
        if(NOT file IN_LIST claimed)
          list(APPEND sources ${file})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The fuzz build compiles with clang 14 against libstdc++ 12, which cannot
# build Asio's coroutines or <ranges> views: refuses any FUZZ file that
# uses them, itself or through the project's headers it includes.
function(qor_check_fuzz_sources)
  get_property(files GLOBAL PROPERTY QOR_FUZZ_SOURCES)
  set(include_root ${QOR_CORE_SRC}/../include)
  set(seen)
  set(queue)
  foreach(file IN LISTS files)
    list(APPEND queue "${file}|${file}")
  endforeach()
  while(queue)
    list(POP_FRONT queue entry)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 origin)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} bad REGEX "^[ \t]*#[ \t]*include[ \t]*<(asio[/.]|ranges>)|co_await|co_return|co_yield|views::")
    if(bad)
      list(GET bad 0 first)
      message(FATAL_ERROR "${origin} is compiled into the fuzz build, but ${file} uses what clang 14 "
                          "cannot compile there: ${first}")
    endif()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(here ${file} DIRECTORY)
      foreach(root ${here} ${include_root} ${QOR_CORE_SRC})
        if(EXISTS ${root}/${header})
          get_filename_component(path ${root}/${header} ABSOLUTE)
          list(APPEND queue "${path}|${origin}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
