# Build helpers shared by every directory.
#
# qv_add_library(NAME [FLAT] [DEPS lib...] [PRIVATE_DEPS lib...] [EXCLUDE file...])
#   called from src/<dir>/CMakeLists.txt: a static library qv_NAME of every .cpp/.c/.S
#   file below that directory (only that directory itself with FLAT).
# qv_add_tests([LIBS lib...] [WHOLE lib...])  called from tests/<dir>/CMakeLists.txt:
#   one GoogleTest executable per *_test.cpp in that directory, registered with ctest.
# qv_whole_archive(TARGET lib...)  links libraries whose objects register themselves
#   through static initialisers (component classes), so that none are dropped.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(QV_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)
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
  target_include_directories(qv_${name} PUBLIC ${QV_SRC_ROOT})
  target_link_libraries(qv_${name} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES qv_${name})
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

add_library(qv_testmain STATIC ${PROJECT_SOURCE_DIR}/tests/testmain.cpp)
target_link_libraries(qv_testmain PUBLIC GTest::gtest)
target_compile_definitions(qv_testmain PRIVATE QV_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           QV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")

# Every test executable that links the core (and so the factory) whole also runs the class-map
# check against the classes it links, under a suite name of its own (ClassMap_<test>): the
# registrations must survive static linking in each of them. NO_CLASSMAP names tests that
# register stand-in classes on purpose.
set(QV_CLASSMAP_SRC ${PROJECT_SOURCE_DIR}/tests/catalogue/classes/classmap_test.cpp)
# The sanitizer builds turn the per-executable copies off (tools/sanitize.sh): the check still
# runs in its own executable, and each copy costs a long instrumented compile.
option(QV_CLASSMAP_IN_TESTS "Every test executable linking the core whole runs the class-map check" ON)

function(qv_add_tests)
  # LOCKED: test files whose tests hold the resource lock named by LOCK (never two at once).
  cmake_parse_arguments(A "" "LOCK" "LIBS;WHOLE;NO_CLASSMAP;LOCKED" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe test_${prefix}_${base})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${QV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${A_LIBS} qv_testmain GTest::gtest GTest::gmock Threads::Threads)
    if(NOT QV_TEST_DEBUG_INFO)
      # Each test links the libraries whole: without their debug sections a test executable
      # is a tenth of the size, and the tree links faster and fits on a small disk.
      target_link_options(${exe} PRIVATE -Wl,--strip-debug)
    endif()
    if(A_WHOLE)
      qv_whole_archive(${exe} ${A_WHOLE})
    endif()
    if(QV_CLASSMAP_IN_TESTS AND "qv_core" IN_LIST A_WHOLE AND NOT t STREQUAL QV_CLASSMAP_SRC
       AND NOT base IN_LIST A_NO_CLASSMAP)
      target_sources(${exe} PRIVATE ${QV_CLASSMAP_SRC})
      target_compile_definitions(${exe} PRIVATE QV_CLASSMAP_SUITE=ClassMap_${base})
      if("qv_modules" IN_LIST A_WHOLE)
        target_compile_definitions(${exe} PRIVATE QV_CLASSMAP_MODULES=1)
      endif()
    endif()
    set(props TIMEOUT 600)
    if(base IN_LIST A_LOCKED)
      list(APPEND props RESOURCE_LOCK ${A_LOCK})
    endif()
    # The environment comes from tests/testmain.cpp (discovered tests cannot carry a list).
    # An instrumented executable on a loaded machine can take longer than the default 5 s to
    # list its tests (and a failed listing ends the whole ctest run).
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      TEST_PREFIX "${prefix}."
      PROPERTIES ${props})
  endforeach()
endfunction()

# A test driven by a script (Python under /usr/bin/python3, shell, ...).
function(qv_add_script_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QV_TEST_ENV}" TIMEOUT 600)
endfunction()
