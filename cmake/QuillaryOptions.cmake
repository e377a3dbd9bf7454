# Build switches shared by every target.
option(QUILLARY_BUILD_TESTS "Build the test suite" ON)
option(QUILLARY_BUILD_BENCH "Build the benchmarks" OFF)
option(QUILLARY_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(QUILLARY_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan), thread, or empty")

add_compile_options(-Wall -Wextra)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-Werror)
endif()

if(QUILLARY_BUILD_FUZZ)
  # Every library is instrumented for coverage; only the fuzz executables get
  # libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUILLARY_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLARY_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUILLARY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLARY_SANITIZE must be address, thread or empty")
endif()
if(NOT QUILLARY_SANITIZE STREQUAL "")
  # A sanitizer's report needs functions and lines, not variables and types:
  # line tables only, so that the instrumented build stays small.
  add_compile_options(-g1)
endif()

# The project's libraries are static: the installed programs stand alone. The
# sanitizer builds link them shared instead, because every test program would
# otherwise carry its own instrumented copy of them, some 150 MB each.
if(QUILLARY_SANITIZE STREQUAL "")
  set(QUILLARY_LIBRARY_TYPE STATIC)
else()
  set(QUILLARY_LIBRARY_TYPE SHARED)
endif()

# Debug information is most of a build's size: every test program links the
# libraries whole, each with its own copy. Compressed, a Debug build with its
# tests takes a fraction of the disk; gdb and the sanitizers' symbolizers read
# compressed sections as they are. Archives are thin: they name the object
# files instead of holding a second copy of them.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-gz")
set(CMAKE_REQUIRED_LINK_OPTIONS "-Wl,--compress-debug-sections=zlib")
check_cxx_source_compiles("int main() { return 0; }" QUILLARY_HAS_COMPRESSED_DEBUG)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(QUILLARY_HAS_COMPRESSED_DEBUG)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gz>)
  add_link_options($<$<CONFIG:Debug,RelWithDebInfo>:LINKER:--compress-debug-sections=zlib>)
endif()
# Without a sanitizer, a Debug build keeps each object's debug information in
# a file beside the object (.dwo) instead of copying it into every program
# that links it: a third less disk, quicker links; gdb reads it there.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gsplit-dwarf QUILLARY_HAS_SPLIT_DWARF)
if(QUILLARY_HAS_SPLIT_DWARF AND QUILLARY_SANITIZE STREQUAL "")
  add_compile_options($<$<CONFIG:Debug>:-gsplit-dwarf>)
endif()
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
