# A fuzz target of two parts for tests/tools/fuzz_check_test.py, which copies this file in as
# CMakeLists.txt (the suite reads every CMakeLists.txt below tests/): the code under test (a
# library, built plain with -DPLAIN=ON) holds a planted heap over-read.
cmake_minimum_required(VERSION 3.20)
project(mini CXX)
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link)
add_link_options(-fsanitize=address,undefined)
add_library(under STATIC under.cpp)
if(PLAIN)
  target_compile_options(under PRIVATE -fno-sanitize=address,undefined)  # coverage only
endif()
add_executable(fuzz_mini fuzz.cpp)
target_compile_options(fuzz_mini PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_mini PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_mini under)
