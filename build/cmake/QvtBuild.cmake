# Shared build settings and helpers for every deliverable.
#
#   qvt_warnings(<target>)             warnings on, as errors are not forced
#   qvt_add_test(<name> SOURCES ... LIBS ...)
#                                      a GoogleTest executable registered with CTest
#   qvt_add_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <dir>)
#                                      a libFuzzer target (clang, QVT_FUZZ=ON) and a
#                                      replay executable that runs the corpus under CTest

option(QVT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QVT_FUZZ "Build libFuzzer targets (needs clang)" OFF)

add_compile_options(-Wall -Wextra)

# Compiles go through ccache when it is installed. The base directory makes the cache keys
# relative to the checkout, so a fresh clone on the same machine reuses the last build.
option(QVT_CCACHE "Compile through ccache when it is installed" ON)
find_program(QVT_CCACHE_PROGRAM ccache)
if(QVT_CCACHE AND QVT_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(qvt_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                     CCACHE_NOHASHDIR=true ${QVT_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${qvt_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${qvt_launcher})
endif()

if(QVT_SANITIZE)
    set(QVT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
    add_compile_options(${QVT_SANITIZER_FLAGS})
    add_link_options(${QVT_SANITIZER_FLAGS})
endif()

if(QVT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "QVT_FUZZ needs clang; only the corpus replay tests are built")
    set(QVT_FUZZ OFF)
endif()

# In the fuzzing build every library carries libFuzzer's coverage counters, so a fuzz
# target is guided by the branches of all the code it reaches, not only its own. The
# sanitizer runtimes supply the counters' hooks to the executables that are not fuzzers.
if(QVT_FUZZ AND QVT_SANITIZE)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(qvt_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(qvt_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          Threads::Threads)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "QVT_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

function(qvt_add_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${name}_replay ${ARG_SOURCES})
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_LIBS} qvt_fuzz_replay)
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name}_replay ${ARG_CORPUS})
    if(QVT_FUZZ)
        add_executable(fuzz_${name} ${ARG_SOURCES})
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    endif()
endfunction()
