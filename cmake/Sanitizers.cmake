# Checked builds. KADRELLO_SANITIZE builds everything (program, tests, benchmarks) with AddressSanitizer
# and UndefinedBehaviorSanitizer; KADRELLO_SANITIZE_THREAD with ThreadSanitizer instead (the two cannot
# share a process). Any report ends the process with a failure, so ctest sees it.
# KADRELLO_FUZZ (clang only) adds libFuzzer's coverage to the first and builds the targets in fuzz/.
option(KADRELLO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KADRELLO_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(KADRELLO_FUZZ "Build the libFuzzer targets in fuzz/ (clang; implies KADRELLO_SANITIZE)" OFF)

if(KADRELLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KADRELLO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(KADRELLO_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KADRELLO_SANITIZE AND KADRELLO_SANITIZE_THREAD)
  message(FATAL_ERROR "KADRELLO_SANITIZE and KADRELLO_SANITIZE_THREAD need separate build folders")
endif()

if(KADRELLO_SANITIZE)
  # -fsanitize=undefined leaves out float-cast-overflow: a value that is no number, or beyond the
  # target type, converted to an integer (a model's output on its way to a pixel or a size) is
  # undefined too. float-divide-by-zero stays off: IEEE 754 defines that division, and the infinities
  # and NaN it gives are what the checks after such divisions test for.
  set(KADRELLO_SANITIZERS address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${KADRELLO_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KADRELLO_SANITIZERS})
  # Read by every test through its environment (and inherited by the programs the tests start).
  set(KADRELLO_SANITIZER_ENV
      "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/leak-suppressions.txt:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

if(KADRELLO_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(KADRELLO_SANITIZER_ENV
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tools/thread-suppressions.txt")
endif()

# Files whose instrumentation costs more than it finds are compiled without it in either checked build.
if(KADRELLO_SANITIZE OR KADRELLO_SANITIZE_THREAD)
  set(KADRELLO_INSTRUMENTED ON)
endif()
