# Compiles that need more than about 1.5 GB take turns two at a time in Ninja, whatever -j says, so that
# a parallel build cannot add them up past the memory of an ordinary machine.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kadrello_heavy_compile=2)

# One library target per subsystem folder. Sources are collected from the folder so that adding a file
# needs no edit here; LINKS names the targets and libraries the subsystem uses; HEAVY names the
# folder's files that compile in the pool above.
function(kadrello_subsystem name)
  cmake_parse_arguments(ARG "" "" "LINKS;HEAVY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(TRANSFORM ARG_HEAVY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(REMOVE_ITEM sources ${ARG_HEAVY})
  if(ARG_HEAVY)
    # A job pool belongs to a target, not to a file: the heavy files form a target of their own.
    add_library(kadrello_${name}_heavy OBJECT ${ARG_HEAVY})
    target_link_libraries(kadrello_${name}_heavy PRIVATE ${ARG_LINKS})
    target_include_directories(kadrello_${name}_heavy PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(kadrello_${name}_heavy PRIVATE
        KADRELLO_RESOURCE_SOURCE_DIR="${PROJECT_SOURCE_DIR}/resources")
    target_compile_options(kadrello_${name}_heavy PRIVATE -Wall -Wextra)
    set_target_properties(kadrello_${name}_heavy PROPERTIES JOB_POOL_COMPILE kadrello_heavy_compile)
    list(APPEND sources $<TARGET_OBJECTS:kadrello_${name}_heavy>)
  endif()
  if(sources)
    add_library(kadrello_${name} STATIC ${sources})
    target_link_libraries(kadrello_${name} PUBLIC ${ARG_LINKS})
    set(scope PUBLIC)
  else()
    add_library(kadrello_${name} INTERFACE)
    target_link_libraries(kadrello_${name} INTERFACE ${ARG_LINKS})
    set(scope INTERFACE)
  endif()
  target_include_directories(kadrello_${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(kadrello_${name} ${scope}
      KADRELLO_RESOURCE_SOURCE_DIR="${PROJECT_SOURCE_DIR}/resources")
  if(sources)
    target_compile_options(kadrello_${name} PRIVATE -Wall -Wextra)
  endif()
  add_library(kadrello::${name} ALIAS kadrello_${name})
endfunction()

# Tests of a subsystem: every tests/<name>/*_test.cpp goes into one GoogleTest executable; every
# *_qtest.cpp is a Qt Test executable of its own. Both run under the offscreen Qt platform.
# TIMEOUTS gives each executable (<name>_tests, each qtest by its file name) its own limit in seconds,
# a few times what it takes in the checked build, so that a test which hangs fails within minutes (a
# TIMEOUT property overrides ctest's --timeout, so without one of its own a hang would run long).
function(kadrello_tests name)
  cmake_parse_arguments(ARG "" "" "LINKS;TIMEOUTS" ${ARGN})
  file(GLOB gtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(env "QT_QPA_PLATFORM=offscreen;KADRELLO_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  list(APPEND env ${KADRELLO_SANITIZER_ENV})
  if(gtests)
    add_executable(${name}_tests ${gtests} ${support})
    target_link_libraries(${name}_tests PRIVATE ${ARG_LINKS} kadrello::testsupport kadrello::testmain GTest::gtest GTest::gmock)
    # Model files the tests load are tried by the trial program of this build.
    add_dependencies(${name}_tests kadrello-model-trial)
    add_test(NAME ${name} COMMAND ${name}_tests)
    kadrello_test_timeout(${name}_tests seconds ${ARG_TIMEOUTS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${seconds})
  endif()
  file(GLOB qtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_qtest.cpp)
  foreach(qtest ${qtests})
    get_filename_component(qname ${qtest} NAME_WE)
    add_executable(${qname} ${qtest} ${support})
    set_target_properties(${qname} PROPERTIES AUTOMOC ON)
    target_link_libraries(${qname} PRIVATE ${ARG_LINKS} kadrello::testsupport Qt6::Test)
    add_dependencies(${qname} kadrello-model-trial)
    add_test(NAME ${name}.${qname} COMMAND ${qname})
    kadrello_test_timeout(${qname} seconds ${ARG_TIMEOUTS})
    set_tests_properties(${name}.${qname} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${seconds})
  endforeach()
endfunction()

# The seconds that the list of executable-seconds pairs gives `executable`, into `out`.
function(kadrello_test_timeout executable out)
  set(pairs ${ARGN})
  list(FIND pairs ${executable} at)
  if(at EQUAL -1)
    message(WARNING "test executable ${executable} has no timeout of its own: add it to TIMEOUTS in its "
                    "CMakeLists.txt (300 s meanwhile)")
    set(${out} 300 PARENT_SCOPE)
    return()
  endif()
  math(EXPR at "${at} + 1")
  list(GET pairs ${at} seconds)
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
