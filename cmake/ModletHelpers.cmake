# Adds every direct sub-folder of the current source folder that holds a
# CMakeLists.txt, in sorted order, so that a new subsystem folder only has
# to bring its own CMakeLists.txt.
function(modlet_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# modlet_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [SERIAL])
# One GoogleTest program per call; every test in it is registered with CTest.
# SERIAL runs its tests while no other test runs (for tests that drive a
# real host, whose own time limits a fully loaded machine would break).
function(modlet_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  # Header-only helpers shared by every test program (tests/support).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Tests never touch the real user folders: each program gets a home of its
  # own under the build folder (see tests/support/TestMain.cpp).
  target_compile_definitions(${T_NAME} PRIVATE MODLET_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    MODLET_TEST_HOME="${CMAKE_BINARY_DIR}/test-home/${T_NAME}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # An empty LABELS value would vanish from the list and leave the next
  # key as the label, so each property goes in only when it has a value.
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
    # The ThreadSanitizer stage builds only these programs (tsan_tests).
    if(T_LABELS MATCHES "tsan")
      set_property(GLOBAL APPEND PROPERTY MODLET_TSAN_TESTS ${T_NAME})
    endif()
  endif()
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  # Tests of one program that share a file in its home take turns.
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

# modlet_add_fuzzer(NAME fuzz_x SOURCES a.cpp LIBS lib CORPUS dir)
# A libFuzzer target, built only in the clang fuzzing configuration
# (MODLET_FUZZ=ON). scripts/fuzz runs every registered target for a bounded
# time, starting from a copy of its corpus folder.
function(modlet_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT MODLET_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  # scripts/fuzz runs the targets from the top of the build folder.
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${F_NAME} ${F_CORPUS}\n")
endfunction()

# modlet_add_module_family(target registerFunction)
# A module family library (src/modules/<family>) offers its module classes
# to the built-in factory: the factory links the library and calls
# `void registerFunction(taviro::BuiltinModuleClasses&)` from one generated
# place, so static linking cannot drop it (src/factory/BuiltinModuleClasses.h).
function(modlet_add_module_family target function)
  set_property(TARGET modlet_factory APPEND PROPERTY MODLET_MODULE_FAMILIES ${function})
  target_link_libraries(modlet_factory PUBLIC ${target})
endfunction()
