# GoogleTest, built from its sources with the project's own compiler on both targets (Debian's
# googletest package installs them; scripts/setup.sh installs it).
find_path(QUORVANE_GOOGLETEST_SOURCE_DIR googletest/include/gtest/gtest.h
  PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "GoogleTest's source folder (holding googletest/ and googlemock/)")
if(NOT QUORVANE_GOOGLETEST_SOURCE_DIR)
  message(FATAL_ERROR "GoogleTest's sources were not found: run scripts/setup.sh (Debian package googletest) "
                      "or set QUORVANE_GOOGLETEST_SOURCE_DIR")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QUORVANE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# quorvane_test(NAME LABEL src... LIBS lib...): one test executable whose cases CTest lists.
# LABEL is "unit" (fast, no servers or windows), "integration" or "e2e".
function(quorvane_test name label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gmock_main ${T_LIBS})
  # Helpers every unit test may share (a scratch folder).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  if(WIN32)
    # Tests are console programs; the product is not.
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE OFF)
  endif()
  quorvane_gtest_cases(${name} PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()

# quorvane_gtest_cases(TARGET PROPERTIES prop value...): the cases of a GoogleTest executable as
# CTest tests. Natively each case is a test of its own. Under Wine every process start costs a
# second or more, so a cross build runs each executable once, all its cases in that one run (its
# output names any case that failed).
function(quorvane_gtest_cases target)
  cmake_parse_arguments(G "" "" "PROPERTIES" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ${G_PROPERTIES})
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${G_PROPERTIES})
  endif()
endfunction()
