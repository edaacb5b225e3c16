# Reads every method registration out of the engine's method files (one
# `r.add...<...>(...)` each) and writes them as a header of decoder rows:
# the fuzz build decodes with those rows without linking the handlers, and
# a test checks that what is read here is exactly what the registry holds.
#
#   qor_method_registrations(<core source folder> <header to write>)
function(qor_method_registrations core header)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${core}/src/engine/*_methods.cpp)
  file(GLOB_RECURSE field_headers CONFIGURE_DEPENDS ${core}/include/qor/*/methods_*.hpp
                                                    ${core}/include/qor/*/*_requests.hpp)
  # An edited method file is read again at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(includes "")
  foreach(field_header IN LISTS field_headers)
    file(RELATIVE_PATH relative ${core}/include ${field_header})
    string(APPEND includes "#include \"${relative}\"\n")
  endforeach()
  set(rows "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "r\\.add(_inline)?<")
    foreach(line IN LISTS lines)
      # Examples in comments are not registrations.
      if(line MATCHES "^[ \t]*//")
        continue()
      endif()
      string(REGEX MATCHALL "r\\.add(_inline)?<[^)]*\\)" registrations "${line}")
      foreach(registration IN LISTS registrations)
        if(registration MATCHES "<api::([A-Za-z0-9_]+),")
          string(APPEND rows "    row<${CMAKE_MATCH_1}>(),\n")
        elseif(registration MATCHES "\\(api::Method::([A-Za-z0-9_]+)[,)]")
          string(APPEND rows "    row(Method::${CMAKE_MATCH_1}),\n")
        else()
          message(FATAL_ERROR "${file}: a method registration that cannot be read:\n${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(rows STREQUAL "")
    message(FATAL_ERROR "no method registrations found under ${core}/src")
  endif()
  set(text "#pragma once\n// Written by cmake/method_registrations.cmake from the engine's method files.\n")
  string(APPEND text "#include \"module/command_rows.hpp\"\n${includes}\n")
  string(APPEND text "namespace qor::api::rows {\n\ninline constexpr Row kRowsOfRegistrations[] = {\n${rows}};\n\n}  // namespace qor::api::rows\n")
  # Written only when it changes, so a configure does not rebuild its readers.
  file(CONFIGURE OUTPUT ${header} CONTENT "${text}" @ONLY)
endfunction()
