# Compile-only check that each library header builds for Windows after windows.h, with the SDK's
# min/max macros defined (the module ships there, and no Windows compiler runs here). It uses a
# MinGW cross compiler when one is installed (Debian: g++-mingw-w64-x86-64); the posix-threads
# variant, since std::mutex needs it. CI names it in TALVIK_MINGW_CXX; OFF skips the check.
find_program(TALVIK_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix
             DOC "MinGW C++ compiler for the Windows header check")
if(NOT TALVIK_MINGW_CXX)
  message(STATUS "Windows header check skipped (TALVIK_MINGW_CXX: ${TALVIK_MINGW_CXX})")
  return()
endif()

file(GLOB_RECURSE TALVIK_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     ${CMAKE_CURRENT_SOURCE_DIR}/talvik/*.hpp)
# The two macro fragments are not headers of their own.
list(FILTER TALVIK_HEADERS EXCLUDE REGEX "talvik/detail/minmax_[a-z]+\\.hpp$")
set(check_source ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/headers.cpp)
set(stamps)
# Each header on its own, then the whole library with windows.h included after it.
foreach(header IN LISTS TALVIK_HEADERS ITEMS LAST)
  if(header STREQUAL "LAST")
    set(defines -DTALVIK_HEADER="talvik/talvik.hpp" -DTALVIK_WINDOWS_H_LAST)
  else()
    set(defines -DTALVIK_HEADER="${header}")
  endif()
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/windows_headers/${name}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${TALVIK_MINGW_CXX} -std=c++20 ${TALVIK_WARNINGS} -fsyntax-only
            -I${CMAKE_CURRENT_SOURCE_DIR} ${defines} -MD -MF ${stamp}.d -MT ${stamp} ${check_source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${check_source}
    DEPFILE ${stamp}.d
    COMMENT "Windows header check: ${header}"
    VERBATIM)
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(windows_headers ALL DEPENDS ${stamps})
