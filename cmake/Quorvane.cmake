# Build helpers shared by every directory.
#
# qv_add_library(NAME [FLAT] [DEPS lib...] [PRIVATE_DEPS lib...] [EXCLUDE file...])
#   called from src/<dir>/CMakeLists.txt: a static library qv_NAME of every .cpp/.c/.S
#   file below that directory (only that directory itself with FLAT).
# qv_add_tests([LIBS lib...] [WHOLE lib...] [NO_CLASSMAP base...] [LOCKED base... LOCK name]
#   [ALONE base...])  called from tests/<dir>/CMakeLists.txt: the *_test.cpp files of that
#   directory in one GoogleTest executable (some in executables of their own), registered
#   with ctest test by test.
# qv_whole_archive(TARGET lib...)  links libraries whose objects register themselves
#   through static initialisers (component classes), so that none are dropped.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(QV_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)
# Each test's time limit in seconds (the sanitizer script raises it: instrumented runs are
# several times slower).
set(QV_TEST_TIMEOUT 600 CACHE STRING "Time limit of each test in seconds")
set(QV_TEST_ENV "QT_QPA_PLATFORM=offscreen;QV_HEADLESS=1;QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BINARY_DIR=${PROJECT_BINARY_DIR};LC_ALL=C.UTF-8")

function(qv_add_library name)
  cmake_parse_arguments(A "FLAT" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(A_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  endif()
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(qv_${name} STATIC ${srcs})
  qv_unity(qv_${name})
  target_include_directories(qv_${name} PUBLIC ${QV_SRC_ROOT})
  target_link_libraries(qv_${name} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES qv_${name})
endfunction()

# With QV_UNITY, compiles the C++ sources of TARGET in the batches cmake/unity_groups.py
# forms (call it in the directory that made the target).
function(qv_unity target)
  if(NOT QV_UNITY)
    return()
  endif()
  if(NOT EXISTS /usr/bin/python3)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  # The batches follow from the script, the batch size, the ctags found and the sources' text
  # alone: kept in the build folder under a hash of those, they are formed again only when one
  # of them changes (forming them for every target takes most of a configure).
  find_program(QV_CTAGS NAMES ctags-universal ctags)
  file(SHA256 ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py key)
  string(APPEND key ";${QV_UNITY_BATCH};${QV_CTAGS}")
  foreach(src IN LISTS srcs)
    if(IS_ABSOLUTE "${src}")
      set(path "${src}")
    else()
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    set(hash none)
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      file(SHA256 "${path}" hash)
    endif()
    string(APPEND key ";${src}=${hash}")
  endforeach()
  string(SHA256 key "${key}")
  set(cache "${CMAKE_BINARY_DIR}/unity_groups/${target}")
  set(cached "")
  if(EXISTS "${cache}.key")
    file(READ "${cache}.key" cached)
  endif()
  if(cached STREQUAL key AND EXISTS "${cache}.pairs")
    file(READ "${cache}.pairs" pairs)
  else()
    execute_process(COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py
                            ${QV_UNITY_BATCH} ${srcs}
                    OUTPUT_VARIABLE pairs RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      file(REMOVE "${cache}.key")
      return()
    endif()
    file(WRITE "${cache}.pairs" "${pairs}")
    file(WRITE "${cache}.key" "${key}")
  endif()
  if(NOT pairs)
    return()
  endif()
  while(pairs)
    list(POP_FRONT pairs file group)
    set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${group})
  endwhile()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes the sources a batch includes for headers, and warns about each class of theirs
  # that derives from one in an anonymous namespace (test fixtures): not so in the sources.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(qv_whole_archive target)
  set(files)
  foreach(lib ${ARGN})
    list(APPEND files "$<TARGET_FILE:${lib}>")
  endforeach()
  # The archives in full first, then the targets again for their usage requirements.
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${files} -Wl,--no-whole-archive ${ARGN})
  add_dependencies(${target} ${ARGN})
endfunction()

# Test code is compiled for build speed: lightly optimised and without debug information (the
# executables drop debug sections anyway), unless QV_TEST_DEBUG_INFO asks for both. The
# libraries under test keep the build type's flags.
if(QV_TEST_DEBUG_INFO)
  set(QV_TEST_COMPILE_OPTIONS)
else()
  set(QV_TEST_COMPILE_OPTIONS -O1 -g0)
endif()

add_library(qv_testmain STATIC ${PROJECT_SOURCE_DIR}/tests/testmain.cpp)
target_compile_options(qv_testmain PRIVATE ${QV_TEST_COMPILE_OPTIONS})
target_link_libraries(qv_testmain PUBLIC GTest::gtest)
target_compile_definitions(qv_testmain PRIVATE QV_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           QV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")

# Every test executable that links the core (and so the factory) whole also runs the class-map
# check against the classes it links, under a suite name of its own per test file
# (ClassMap_<test>): the registrations must survive static linking in each of them. The check
# is compiled once per form (with and without the modules) into a library; a small generated
# source per executable registers its tests under each suite name. NO_CLASSMAP names tests that
# register stand-in classes on purpose.
set(QV_CLASSMAP_SRC ${PROJECT_SOURCE_DIR}/tests/catalogue/classes/classmap_test.cpp)
# The sanitizer builds turn the per-executable copies off (tools/sanitize.sh): the check still
# runs in its own executable, and each copy costs a long instrumented compile.
option(QV_CLASSMAP_IN_TESTS "Every test executable linking the core whole runs the class-map check" ON)

function(qv_classmap_library name)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${QV_CLASSMAP_SRC})
  target_include_directories(${name} PRIVATE ${QV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest)
  target_compile_definitions(${name} PRIVATE QV_CLASSMAP_LIBRARY=1 ${ARGN})
  target_compile_options(${name} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
endfunction()

# Links the class-map check into EXE under the suite names ClassMap_<base> of BASES.
function(qv_add_classmap exe modules)
  if(modules)
    set(lib qv_classmap_modules)
    qv_classmap_library(${lib} QV_CLASSMAP_MODULES=1)
  else()
    set(lib qv_classmap_core)
    qv_classmap_library(${lib})
  endif()
  set(body "// Generated: the class-map tests under this executable's suite names.\n")
  string(APPEND body "void QvRegisterClassMapTests(const char* suite);\nnamespace {\nconst bool kClassMapRegistered = (\n")
  foreach(b ${ARGN})
    string(APPEND body "    QvRegisterClassMapTests(\"ClassMap_${b}\"),\n")
  endforeach()
  string(APPEND body "    true);\n}  // namespace\n")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${exe}_classmap.cpp)
  file(GENERATE OUTPUT ${src} CONTENT "${body}")
  target_sources(${exe} PRIVATE ${src})
  target_link_libraries(${exe} PRIVATE ${lib})
endfunction()

# The settings of a test executable or of the objects of one test file.
function(qv_test_target_setup target)
  cmake_parse_arguments(A "" "" "LIBS;WHOLE" ${ARGN})
  target_include_directories(${target} PRIVATE ${QV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${A_LIBS} ${A_WHOLE} qv_testmain GTest::gtest GTest::gmock Threads::Threads)
endfunction()

# The settings of a target that decide how its sources compile.
function(qv_compile_settings target out)
  set(all)
  foreach(p SOURCES COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES
            MANUALLY_ADDED_DEPENDENCIES COMPILE_FEATURES)
    get_target_property(v ${target} ${p})
    list(APPEND all "${p}=${v}")
  endforeach()
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# Run at the end of a tests/ directory with QV_UNITY: the test files of one executable whose
# objects have the same settings (one source each, the same definitions, include folders,
# options and dependencies) are compiled in unity batches by the first of them; the others
# keep their names but no sources.
function(qv_unity_tests)
  set(keys)
  foreach(t ${ARGN})
    get_target_property(src ${t} SOURCES)
    list(LENGTH src n)
    if(NOT n EQUAL 1)
      continue()
    endif()
    qv_compile_settings(${t} settings)
    list(POP_FRONT settings)  # SOURCES
    string(MD5 key "${settings}")
    list(APPEND keys ${key})
    list(APPEND same_${key} ${t})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key ${keys})
    qv_unity_test_batch(${same_${key}})
  endforeach()
endfunction()

function(qv_unity_test_batch)
  list(LENGTH ARGN n)
  if(n LESS 2)
    return()
  endif()
  set(files)
  foreach(t ${ARGN})
    get_target_property(src ${t} SOURCES)
    list(APPEND files ${src})
  endforeach()
  set(targets ${ARGN})
  list(POP_FRONT targets carrier)
  set_property(TARGET ${carrier} PROPERTY SOURCES ${files})
  qv_unity(${carrier})
  set(none ${PROJECT_BINARY_DIR}/qv_unity_moved.h)
  if(NOT EXISTS ${none})
    file(WRITE ${none} "// The sources of this target are compiled by another of its executable.\n")
  endif()
  foreach(t ${targets})
    set_property(TARGET ${t} PROPERTY SOURCES ${none})
    set_target_properties(${t} PROPERTIES LINKER_LANGUAGE CXX)
  endforeach()
endfunction()

function(qv_test_executable exe)
  cmake_parse_arguments(A "" "" "LIBS;WHOLE" ${ARGN})
  target_include_directories(${exe} PRIVATE ${QV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${exe} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  target_link_libraries(${exe} PRIVATE ${A_LIBS} qv_testmain GTest::gtest GTest::gmock Threads::Threads)
  if(NOT QV_TEST_DEBUG_INFO)
    # Each test links the libraries whole: without their debug sections a test executable
    # is a tenth of the size, and the tree links faster and fits on a small disk.
    target_link_options(${exe} PRIVATE -Wl,--strip-debug)
  endif()
  if(A_WHOLE)
    qv_whole_archive(${exe} ${A_WHOLE})
  endif()
endfunction()

# The test files of a directory share one executable (tests_<dir prefix>): each file's objects
# are an object library test_<prefix>_<base> (the name a directory's own settings use). A file
# gets an executable of its own (test_<prefix>_<base>) when its tests hold a resource lock
# (LOCKED), when it registers classes or has no class-map check (NO_CLASSMAP), when ALONE names
# it, when it defines what only one file of an executable may (main, sanitizer lists, class
# registrations), or when it names its own executable. ctest runs each test under the same
# name either way.
function(qv_add_tests)
  # LOCKED: test files whose tests hold the resource lock named by LOCK (never two at once).
  cmake_parse_arguments(A "" "LOCK" "LIBS;WHOLE;NO_CLASSMAP;LOCKED;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(classmap FALSE)
  set(modules FALSE)
  if(QV_CLASSMAP_IN_TESTS AND "qv_core" IN_LIST A_WHOLE)
    set(classmap TRUE)
    if("qv_modules" IN_LIST A_WHOLE)
      set(modules TRUE)
    endif()
  endif()
  set(grouped)
  set(grouped_bases)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(target test_${prefix}_${base})
    file(READ ${t} text)
    # With the headers of the directory that it includes (they may define such things too).
    string(REGEX MATCHALL "#include \"[^\"/]+\"" includes "${text}")
    foreach(inc ${includes})
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" h "${inc}")
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
        file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${h} htext)
        string(APPEND text "${htext}")
      endif()
    endforeach()
    set(alone FALSE)
    if(base IN_LIST A_LOCKED OR base IN_LIST A_NO_CLASSMAP OR base IN_LIST A_ALONE OR t STREQUAL QV_CLASSMAP_SRC
       OR text MATCHES "QV_REGISTER_[A-Z_]*COMPONENT|__[lat]san_default_|int main[(]|${target}")
      set(alone TRUE)
    endif()
    if(NOT alone)
      add_library(${target} OBJECT ${t})
      qv_test_target_setup(${target} LIBS ${A_LIBS} WHOLE ${A_WHOLE})
      list(APPEND grouped ${target})
      list(APPEND grouped_bases ${base})
      continue()
    endif()
    add_executable(${target} ${t})
    qv_test_executable(${target} LIBS ${A_LIBS} WHOLE ${A_WHOLE})
    if(classmap AND NOT t STREQUAL QV_CLASSMAP_SRC AND NOT base IN_LIST A_NO_CLASSMAP)
      qv_add_classmap(${target} ${modules} ${base})
    endif()
    set(props TIMEOUT ${QV_TEST_TIMEOUT})
    if(base IN_LIST A_LOCKED)
      list(APPEND props RESOURCE_LOCK ${A_LOCK})
      if(A_LOCK STREQUAL "jack")
        list(APPEND props FIXTURES_REQUIRED qv_jack)
        # Each of its tests runs under the JACK runner (a try spoiled by a server that refused
        # a client on a busy machine is made again).
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QV_JACK_RUNNER})
      endif()
    endif()
    # The environment comes from tests/testmain.cpp (discovered tests cannot carry a list).
    # An instrumented executable on a loaded machine can take longer than the default 5 s to
    # list its tests (and a failed listing ends the whole ctest run).
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      TEST_PREFIX "${prefix}."
      PROPERTIES ${props})
  endforeach()
  if(grouped)
    set(exe tests_${prefix})
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE ${grouped})
    if(QV_UNITY)
      # (EVAL: the names are fixed now, a deferred call reads its variables when it runs)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_unity_tests ${grouped})")
    endif()
    qv_test_executable(${exe} LIBS ${A_LIBS} WHOLE ${A_WHOLE})
    if(classmap)
      qv_add_classmap(${exe} ${modules} ${grouped_bases})
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      TEST_PREFIX "${prefix}."
      PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
  endif()
endfunction()

# Tests that start private JACK servers: one at a time (JACK keeps at most 8 servers a
# machine), between the suite's registry check before them and after them
# (tests/audio/jack_keeper.py: no dead test server may keep a slot).
function(qv_uses_jack)
  foreach(t ${ARGN})
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY RESOURCE_LOCK jack)
      set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED qv_jack)
    endif()
  endforeach()
endfunction()

# A test script (COMMAND /usr/bin/python3 SCRIPT ARGS...) whose qvtool calls that write sound
# or pictures are hashed on the way (tests/tools/hashing_qvtool.py stands in for each
# $<TARGET_FILE:qvtool> of ARGS) into render_hashes/KEY.log, which tools.render_hashes compares
# with the recorded hashes after the script has run: the script's work serves both.
function(qv_add_hashed_script_test name key)
  set(wrapper ${PROJECT_SOURCE_DIR}/tests/tools/hashing_qvtool.py)
  set(command)
  foreach(a ${ARGN})
    if(a STREQUAL "$<TARGET_FILE:qvtool>")
      list(APPEND command ${wrapper})
    elseif(NOT a STREQUAL "COMMAND")
      list(APPEND command ${a})
    endif()
  endforeach()
  qv_add_script_test(${name} COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/tools/hash_run.py
                     ${PROJECT_BINARY_DIR}/tests/render_hashes/${key}.log $<TARGET_FILE:qvtool> ${command})
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_SETUP qv_render_hashes)
endfunction()

# A test driven by a script (Python under /usr/bin/python3, shell, ...).
# A Python test script that has to do with JACK (it may start private servers through
# tests/audio/jack_peer.py) runs under the JACK runner, as the JACK test executables do.
set(QV_JACK_RUNNER /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/audio/jack_spoil_runner.py)
function(qv_add_script_test name)
  set(command ${ARGN})
  list(GET command 0 first)
  if(first STREQUAL "COMMAND")
    list(REMOVE_AT command 0)
  endif()
  list(LENGTH command n)
  if(n GREATER 1)
    list(GET command 1 script)
    if(script MATCHES "[.]py$" AND EXISTS "${script}")
      file(READ "${script}" text)
      if(text MATCHES "[Jj][Aa][Cc][Kk]")
        list(PREPEND command ${QV_JACK_RUNNER})
      endif()
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QV_TEST_ENV}" TIMEOUT ${QV_TEST_TIMEOUT})
endfunction()
