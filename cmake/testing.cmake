# GoogleTest: Debian's packages natively; built from Debian's sources for the cross build.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Built with the Windows API definitions of the project's own code.
  foreach(library gtest gtest_main gmock gmock_main)
    target_link_libraries(${library} PRIVATE tavro_build_options)
  endforeach()
  set(TAVRO_GTEST_MAIN GTest::gtest_main)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  set(TAVRO_GTEST_MAIN GTest::gtest_main)
endif()

# tavro_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#                [SIMULATORS "<tavro-sim args>" ...])
# One test program is one ctest test: every case runs in one process, which keeps the
# Wine run fast (starting a Wine process costs up to two seconds). Label "threaded"
# marks programs that also run under ThreadSanitizer. Each label L has a target L_tests that
# builds the programs of that label only (the ThreadSanitizer tree builds threaded_tests).
# SIMULATORS: each string is the full argument list of one tavro-sim process (starting with
# --address @NET@.x.y, an address of the run's test network: tests/support/test_network.h);
# cmake/run-with-simulators starts them, waits for each to be ready, runs the test (through the
# emulator in a cross build) and stops them again. Natively the simulator
# is this tree's tavro-sim target; a cross build uses the native binary named by TAVRO_SIMULATOR.
set(TAVRO_SIMULATOR "" CACHE FILEPATH "A native tavro-sim for test programs of a cross build")

function(tavro_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SIMULATORS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The test framework's templates make most of a fresh tree's build time, so a test program is
  # compiled as one translation unit (its headers parsed once, not once per file) and without
  # optimisation. The code under test keeps the build type's optimisation in its own libraries.
  target_compile_options(${T_NAME} PRIVATE -O0)
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${TAVRO_GTEST_MAIN} tavro_build_options)
  # "support/test_network.h" for the addresses of the run's test network.
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_SIMULATORS)
    if(NOT WIN32)
      set(simulator $<TARGET_FILE:tavro-sim>)
      add_dependencies(${T_NAME} tavro-sim)
    else()
      set(simulator "${TAVRO_SIMULATOR}")
    endif()
    set(wrapper ${PROJECT_SOURCE_DIR}/cmake/run-with-simulators --simulator "${simulator}")
    foreach(arguments IN LISTS T_SIMULATORS)
      list(APPEND wrapper --sim "${arguments}")
    endforeach()
    add_test(NAME ${T_NAME}
             COMMAND ${wrapper} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}> --gtest_color=no)
    if(WIN32 AND NOT TAVRO_SIMULATOR)
      message(WARNING "${T_NAME} needs simulators: set TAVRO_SIMULATOR to a native tavro-sim; test disabled")
      set_tests_properties(${T_NAME} PROPERTIES DISABLED TRUE)
    endif()
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${T_NAME})
  endforeach()
endfunction()
