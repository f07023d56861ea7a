# Shared by the test folders of the audio-side module families. Reference
# computations run Debian's own python3 (with python3-numpy and
# python3-scipy), not whatever python3 the PATH finds first.
find_program(MODLET_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# modlet_add_module_test(NAME name LIBS libs... [SOURCES files...] [LABELS l]):
# one program of the given sources, every *Test.cpp of the calling folder
# when none are given.
function(modlet_add_module_test)
  cmake_parse_arguments(M "" "NAME" "LIBS;SOURCES;LABELS" ${ARGN})
  set(sources ${M_SOURCES})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  endif()
  modlet_add_test(NAME ${M_NAME} SOURCES ${sources} LIBS modlet_test_support ${M_LIBS} LABELS "${M_LABELS}")
  target_include_directories(${M_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/modules)
  target_compile_definitions(${M_NAME} PRIVATE MODLET_SYSTEM_PYTHON="${MODLET_SYSTEM_PYTHON}")
endfunction()
