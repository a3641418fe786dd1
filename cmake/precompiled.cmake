# Precompiled headers: the standard library, fmt and (for the tests) googletest are parsed once
# per build instead of once per object. Two headers are built, one for the libraries and programs
# and one for the test programs, each by a small target of its own that the others reuse; every
# reusing target compiles with the same flags, so the compiler accepts the header (it falls back
# to the plain headers, with a warning, where it does not). NORV_PCH=OFF builds without them.
option(NORV_PCH "precompiled headers" ON)

set(NORV_PCH_STD
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <span> <sstream> <stdexcept> <string> <string_view> <system_error> <thread> <tuple>
  <unordered_map> <unordered_set> <utility> <variant> <vector>)
set(NORV_PCH_LIB ${NORV_PCH_STD} <fmt/format.h> <nlohmann/json.hpp>)
set(NORV_PCH_TEST ${NORV_PCH_LIB} <gtest/gtest.h> <gmock/gmock.h>)

# The test programs' own sources are compiled for a quick build rather than speed: at -Og they
# compile in about half the time of -O2. The code under test keeps its flags (it is compiled in
# the libraries), and so do the benchmarks and the stand-in servers they run.
set(NORV_TEST_OPT -Og CACHE STRING "optimisation of the test programs' own sources")
# Two warnings that only the test programs' build makes: googletest's assertions are statements
# that end in an if/else of their own, which an unbraced if around them turns into a dangling
# else; and each source of a unity batch sits in a namespace of its own, in which fixtures from
# an anonymous namespace are bases of the tests' classes.
set(NORV_TEST_WARN -Wno-dangling-else $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

# ccache caches both the header and the objects built with it only with these allowances; they
# are set for this build's compiler calls alone, not in the user's ccache configuration.
function(norv_pch_launcher)
  if(NOT NORV_PCH OR NOT CCACHE)
    return()
  endif()
  find_program(NORV_ENV env REQUIRED)
  # clang's headers record the modification times of the headers they were built from.
  set(sloppiness pch_defines,time_macros)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    string(APPEND sloppiness ,include_file_mtime,include_file_ctime)
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${NORV_ENV} CCACHE_SLOPPINESS=${sloppiness} ${CCACHE}
      PARENT_SCOPE)
  endforeach()
endfunction()

function(norv_pch_owner name)
  set(anchor ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The object that owns a shared precompiled header.\n")
  add_library(${name} OBJECT ${anchor})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  # ccache's preprocessor mode finds the header through this; it changes nothing else.
  target_compile_options(${name} PUBLIC $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
  # Without its build time in it, clang's header can come from the cache too.
  target_compile_options(${name} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()

# Called once every target exists: libraries, programs, tests and benchmarks of the given folders
# reuse the header that fits them.
function(norv_pch_apply)
  if(NOT NORV_PCH)
    return()
  endif()
  # The owners take the definitions the libraries compile with (norv_sqlite's), not the
  # libraries themselves: those reuse the header, and would depend on their own owner.
  norv_pch_owner(norv_pch_lib ${NORV_PCH_LIB})
  target_link_libraries(norv_pch_lib PRIVATE norv_sqlite nlohmann_json::nlohmann_json)
  target_include_directories(norv_pch_lib SYSTEM PRIVATE
    $<TARGET_PROPERTY:fmt::fmt-header-only,INTERFACE_INCLUDE_DIRECTORIES>)
  if(NORV_TESTS)
    norv_pch_owner(norv_pch_test ${NORV_PCH_TEST})
    target_compile_options(norv_pch_test PRIVATE ${NORV_TEST_OPT} ${NORV_TEST_WARN})
    target_link_libraries(norv_pch_test PRIVATE norv_sqlite nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
    target_include_directories(norv_pch_test SYSTEM PRIVATE
      $<TARGET_PROPERTY:fmt::fmt-header-only,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      # The browser driver compiles without SQLite's definitions, which the header was built with.
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR t MATCHES "^norv_pch_" OR t STREQUAL "norv_sqlite"
         OR t STREQUAL "norv_test_paths" OR t STREQUAL "norv_browser")
        continue()
      endif()
      # A test program is one that links googletest.
      get_target_property(libs ${t} LINK_LIBRARIES)
      if("${libs}" MATCHES "GTest::")
        set(owner norv_pch_test)
        target_compile_options(${t} PRIVATE ${NORV_TEST_OPT} ${NORV_TEST_WARN})
      else()
        set(owner norv_pch_lib)
      endif()
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
      target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
    endforeach()
  endforeach()
endfunction()
