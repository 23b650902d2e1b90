# qvt_asn1_modules(<target> NAMESPACE <ns> [HEADER_PREFIX <dir>] MODULES <file.asn>...)
#
# Compiles a set of ASN.1 modules (which may import from each other; every module a module
# imports from must be in the set) into a static, position-independent library <target>
# with hidden symbols. For a module M (in the file M.asn) callers include
# "<HEADER_PREFIX>/M.h" (default prefix: the target's name) and find its records and type
# descriptors (M_desc) in namespace <ns>::M. The target links the codec publicly. The
# generated files live in the build tree only.
function(qvt_asn1_modules target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER_PREFIX" "MODULES" ${ARGN})
    if(NOT ARG_NAMESPACE OR NOT ARG_MODULES)
        message(FATAL_ERROR "qvt_asn1_modules(${target}): NAMESPACE and MODULES are required")
    endif()
    if(NOT ARG_HEADER_PREFIX)
        set(ARG_HEADER_PREFIX ${target})
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_asn1)
    set(inputs)
    set(sources)
    set(headers)
    foreach(file IN LISTS ARG_MODULES)
        get_filename_component(path ${file} ABSOLUTE)
        get_filename_component(stem ${file} NAME_WLE)
        list(APPEND inputs ${path})
        list(APPEND sources ${out}/${stem}.cpp)
        list(APPEND headers ${out}/${ARG_HEADER_PREFIX}/${stem}.h)
    endforeach()
    file(GLOB compiler_sources ${QVT_ASN1C_DIR}/asn1c.py ${QVT_ASN1C_DIR}/asn1c/*.py)
    add_custom_command(
        OUTPUT ${sources} ${headers}
        COMMAND ${QVT_PYTHON3} ${QVT_ASN1C_DIR}/asn1c.py --namespace ${ARG_NAMESPACE}
                --header-prefix ${ARG_HEADER_PREFIX} --out-dir ${out} ${inputs}
        DEPENDS ${inputs} ${compiler_sources}
        COMMENT "Compiling ASN.1 modules of ${target}"
        VERBATIM)
    qvt_add_library(${target} STATIC SOURCES ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${out})
    target_link_libraries(${target} PUBLIC qvt_asn1codec)
endfunction()
