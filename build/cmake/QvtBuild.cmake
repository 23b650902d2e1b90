# Shared build settings and helpers for every deliverable.
#
#   qvt_add_library(<name> SHARED|MODULE|STATIC SOURCES ... [options])
#                                      a deliverable or module library (see below)
#   qvt_warnings(<target>)             warnings on, as errors are not forced
#   qvt_add_test(<name> SOURCES ... LIBS ... [DATA <folder>] [COST <seconds>]
#                [PROCESS_PER_TEST])
#                                      a GoogleTest executable registered with CTest; its
#                                      tests find DATA's files through QVT_TEST_DATA
#                                      (qvt::test::DataPath in qvt_test_support)
#   qvt_add_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <dir>)
#                                      a libFuzzer target (clang, QVT_FUZZ=ON) and a
#                                      replay executable that runs the corpus under CTest

set(QVT_CHECK_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvtCheckExports.cmake)
set(QVT_TEST_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/QvtTestPch.h)
set(QVT_TEST_PCH_MAIN ${CMAKE_CURRENT_LIST_DIR}/QvtTestPch.cpp)
set(QVT_LIB_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/QvtLibPch.h)
set(QVT_LIB_PCH_MAIN ${CMAKE_CURRENT_LIST_DIR}/QvtLibPch.cpp)

option(QVT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QVT_FUZZ "Build libFuzzer targets (needs clang)" OFF)
# Test programs are the largest compiles (GoogleTest's assertions expand into much code) and
# their own code is not what a build measures or sanitizes for speed: the sanitizer presets
# compile them without optimisation, which takes a third to a half off their compile time.
set(QVT_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test programs")
# The test programs' common headers (GoogleTest and the standard library's larger ones) are
# parsed once for all of them, into the precompiled header of qvt_test_pch, instead of once
# per source. Off by default, so that the release build still checks that each test source
# includes what it uses.
option(QVT_TEST_PCH "Precompile the test programs' common headers" OFF)
# The same for the libraries (qvt_add_library): the standard headers most of their sources
# include are parsed once, into the precompiled header of qvt_lib_pch, which every library
# compiled with the libraries' options reuses. Off by default, for the same reason.
option(QVT_LIB_PCH "Precompile the libraries' common standard headers" OFF)
# lld links several times faster than the GNU linker; used where the compiler is clang and
# lld is installed.
option(QVT_LLD "Link with lld when the compiler is clang and lld is installed" ON)

add_compile_options(-Wall -Wextra)

# Compiles go through ccache when it is installed. The base directory makes the cache keys
# relative to the checkout, so a fresh clone on the same machine reuses the last build.
option(QVT_CCACHE "Compile through ccache when it is installed" ON)
find_program(QVT_CCACHE_PROGRAM ccache)
if(QVT_CCACHE AND QVT_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # The sloppiness lets ccache cache sources compiled with a precompiled header.
    set(qvt_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                     CCACHE_NOHASHDIR=true
                     CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                     ${QVT_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${qvt_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${qvt_launcher})
endif()

if(QVT_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    find_program(QVT_LLD_PROGRAM ld.lld)
    if(QVT_LLD_PROGRAM)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

if(QVT_SANITIZE)
    set(QVT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
    add_compile_options(${QVT_SANITIZER_FLAGS})
    add_link_options(${QVT_SANITIZER_FLAGS})
endif()

# The sanitizer runtime that a program not built with the sanitizers (pkcs11-tool, python3)
# must preload to load one of the sanitized libraries (LD_PRELOAD; empty without them).
set(QVT_SANITIZER_PRELOAD "")
if(QVT_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE QVT_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(QVT_SANITIZE)
    foreach(runtime libasan.so libubsan.so)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND QVT_SANITIZER_PRELOAD ${path})
    endforeach()
    list(JOIN QVT_SANITIZER_PRELOAD ":" QVT_SANITIZER_PRELOAD)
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

# qvt_add_library(<name> SHARED|MODULE|STATIC
#     SOURCES <file>...
#     [OUTPUT_NAME <name>] [NO_PREFIX]     the file's name ("lib" dropped with NO_PREFIX)
#     [VERSION_SCRIPT <file.map>]          the linker's list of global symbols
#     [EXPORTS <exports.txt>]              a test "<name>_exports" that the library's dynamic
#                                          symbols are exactly the names listed
#     [RESOURCES <script.rc>...]           resource scripts compiled in (qvt_add_resources)
#     [LOG_TAG <tag>])                     the tag of the library's log lines (QVT_LOG_TAG,
#                                          and WINTIME_LOG_TAG for the time-value class)
#
# Every library is position-independent, compiled with warnings and with hidden symbols:
# only what the sources mark for export (or the version script lets through) is visible.
# Include folders and dependencies are declared with target_include_directories and
# target_link_libraries as usual.
#
# An export list has one exported name a line, optionally after its ordinal ("7 AU_Free");
# lines starting with "#" are comments.
function(qvt_add_library name kind)
    cmake_parse_arguments(ARG "NO_PREFIX" "OUTPUT_NAME;VERSION_SCRIPT;EXPORTS;LOG_TAG"
                          "SOURCES;RESOURCES" ${ARGN})
    if(NOT kind MATCHES "^(SHARED|MODULE|STATIC)$")
        message(FATAL_ERROR "qvt_add_library(${name}): SHARED, MODULE or STATIC, not ${kind}")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "qvt_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_library(${name} ${kind} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    qvt_warnings(${name})
    if(QVT_LIB_PCH)
        qvt_lib_pch_target()
        target_precompile_headers(${name} REUSE_FROM qvt_lib_pch)
    endif()
    if(ARG_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
    endif()
    if(ARG_NO_PREFIX)
        set_target_properties(${name} PROPERTIES PREFIX "")
    endif()
    if(ARG_VERSION_SCRIPT)
        get_filename_component(map ${ARG_VERSION_SCRIPT} ABSOLUTE)
        target_link_options(${name} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
    endif()
    if(ARG_EXPORTS)
        get_filename_component(list ${ARG_EXPORTS} ABSOLUTE)
        add_test(NAME ${name}_exports
                 COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DEXPORTS=${list}
                         -P ${QVT_CHECK_EXPORTS_SCRIPT})
    endif()
    foreach(script IN LISTS ARG_RESOURCES)
        qvt_add_resources(${name} ${script})
    endforeach()
    if(ARG_LOG_TAG)
        target_compile_definitions(${name} PRIVATE QVT_LOG_TAG="${ARG_LOG_TAG}"
                                                   WINTIME_LOG_TAG="${ARG_LOG_TAG}")
    endif()
endfunction()

# The library that holds the libraries' precompiled header: compiled as every library is
# (position-independent, hidden symbols, no definitions of its own), so that clang accepts the
# header for the sources of any library, whatever their own definitions.
function(qvt_lib_pch_target)
    if(NOT TARGET qvt_lib_pch)
        add_library(qvt_lib_pch STATIC ${QVT_LIB_PCH_MAIN})
        set_target_properties(qvt_lib_pch PROPERTIES
            POSITION_INDEPENDENT_CODE ON
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
        qvt_warnings(qvt_lib_pch)
        target_precompile_headers(qvt_lib_pch PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:${QVT_LIB_PCH_HEADER}>")
    endif()
endfunction()

# The test programs' compile options (QVT_TEST_COMPILE_OPTIONS) for a target of test code:
# a test program, or a library of fixtures that test programs share. A library compiled with
# them no longer matches the libraries' precompiled header (its optimisation differs): it
# takes the test code's position-independent one (qvt_test_pch_pic) instead.
function(qvt_test_compile_options target)
    if(QVT_TEST_COMPILE_OPTIONS)
        target_compile_options(${target} PRIVATE ${QVT_TEST_COMPILE_OPTIONS})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR target MATCHES "^qvt_test_pch")
        return()
    endif()
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(QVT_TEST_PCH)
        set_target_properties(${target} PROPERTIES
            PRECOMPILE_HEADERS_REUSE_FROM qvt_test_pch_pic)
        add_dependencies(${target} qvt_test_pch_pic)
    elseif(QVT_TEST_COMPILE_OPTIONS AND reused STREQUAL "qvt_lib_pch")
        set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# The program that holds the test programs' precompiled header: an executable, so that the
# header is compiled with the options of the test programs (position-independent executable
# code, the test compile options); clang accepts it for a source whose own macros differ
# as long as no macro of the header is defined otherwise.
#
# The same header compiled as position-independent code, in the static library
# qvt_test_pch_pic, for the test code compiled so: the test programs that use Qt (Qt compiles
# its users as position-independent code) and the libraries of fixtures that test programs
# share (qvt_test_compile_options). clang accepts a precompiled header only for code of the
# same position-independence.
function(qvt_test_pch_target)
    if(QVT_TEST_PCH AND NOT TARGET qvt_test_pch)
        add_executable(qvt_test_pch ${QVT_TEST_PCH_MAIN})
        target_link_libraries(qvt_test_pch PRIVATE GTest::gtest GTest::gtest_main
                                                   Threads::Threads)
        qvt_test_compile_options(qvt_test_pch)
        target_precompile_headers(qvt_test_pch PRIVATE ${QVT_TEST_PCH_HEADER})

        add_library(qvt_test_pch_pic STATIC ${QVT_TEST_PCH_MAIN})
        set_target_properties(qvt_test_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_link_libraries(qvt_test_pch_pic PRIVATE GTest::gtest Threads::Threads)
        qvt_test_compile_options(qvt_test_pch_pic)
        target_precompile_headers(qvt_test_pch_pic PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:${QVT_TEST_PCH_HEADER}>")
    endif()
endfunction()

# A test program runs as one CTest test: everything it prepares once per process (corpora,
# test PKIs, the dialog backend, the sanitizer runtimes' start) is prepared once, and its
# tests are independent of their order (each sets up what it uses, the system root among
# them). PROCESS_PER_TEST registers each GoogleTest test as a CTest test of its own, run in a
# process of its own: for programs whose tests need a fresh process (a loaded PKCS#11 module
# keeps its state, its logins and its temporary objects until the process ends). COST is the
# program's expected run time in seconds, so that CTest starts the longest programs first
# on a machine without timings of an earlier run.
function(qvt_add_test name)
    cmake_parse_arguments(ARG "PROCESS_PER_TEST" "DATA;COST" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                          Threads::Threads)
    qvt_test_compile_options(${name})
    if(QVT_TEST_PCH)
        # Qt compiles its users as position-independent code, not as executables: such a
        # program takes the position-independent header.
        list(FILTER ARG_LIBS INCLUDE REGEX "^Qt6::")
        if(ARG_LIBS)
            target_precompile_headers(${name} REUSE_FROM qvt_test_pch_pic)
        else()
            target_precompile_headers(${name} REUSE_FROM qvt_test_pch)
        endif()
    endif()
    # Each property carries one variable: the discovered tests' properties are passed on as
    # a flat list, which would split a list of variables.
    set(data_property)
    if(ARG_DATA)
        get_filename_component(data ${ARG_DATA} ABSOLUTE)
        set(data_property ENVIRONMENT_MODIFICATION "QVT_TEST_DATA=set:${data}")
    endif()
    set(cost_property)
    if(ARG_COST)
        set(cost_property COST ${ARG_COST})
    endif()
    if(ARG_PROCESS_PER_TEST)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                             PROPERTIES ENVIRONMENT "QVT_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
                                        ${data_property} ${cost_property})
    else()
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QVT_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${data_property}
            ${cost_property})
    endif()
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

# A test program that registers the provider servers itself (Workbench/tests/
# EnvelopeFixture.cpp) finds each one as <NAME>_SERVER, and qvt-regsvr and provider_probe as
# QVT_REGSVR and PROVIDER_PROBE.
function(qvt_test_provider_servers target)
    set(servers VqWBUtil VqSign VqVerf VqEncr VqDecr KQWBUtil KQSign KQVerf KQEncr KQDecr)
    add_dependencies(${target} qvt-regsvr provider_probe ${servers})
    target_compile_definitions(${target} PRIVATE
        QVT_REGSVR="$<TARGET_FILE:qvt-regsvr>"
        PROVIDER_PROBE="$<TARGET_FILE:provider_probe>")
    foreach(server IN LISTS servers)
        string(TOUPPER ${server} upper)
        target_compile_definitions(${target} PRIVATE ${upper}_SERVER="$<TARGET_FILE:${server}>")
    endforeach()
endfunction()
