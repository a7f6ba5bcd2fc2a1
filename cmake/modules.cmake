# How a solver becomes MEX modules. Each module folder holds a driver (the body of mexFunction)
# and the kernels it includes, so that the CPU flavour can inline each kernel into the loop over
# a block's threads. gridflow_add_module(<name> <driver> [ARCHITECTURES <list>]) builds, from
# the same sources:
#   <name>_octave     the Octave module <binary dir>/mex/<name>.mex
#   <name>_inprocess  a static library of the driver for the in-process host of the C++ tests
#   <name>_matlab     the MATLAB module <binary dir>/matlab/<name>.<mexext>, when enabled

set(GRIDFLOW_MEX_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/mex_exports.map)

# Kernels in the CPU flavour read the thread coordinates from thread-local storage in every
# thread; TLS descriptors make that read cheap in a module the host loads at run time.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 GRIDFLOW_HAS_TLS_DESCRIPTORS)

# Sources that nvcc compiles in the cuda flavour and the C++ compiler, against the CPU stand-in
# for the runtime, in the cpu flavour. Both stay within C++11, which CUDA 8 accepts.
# gridflow_device_sources(<target> <sources> [ARCHITECTURES <list>]), by default the project's.
function(gridflow_device_sources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ARCHITECTURES")
    if(NOT arg_ARCHITECTURES)
        set(arg_ARCHITECTURES ${GRIDFLOW_CUDA_ARCHITECTURES})
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CUDA_STANDARD 11 CUDA_STANDARD_REQUIRED ON)
    if(GRIDFLOW_FLAVOUR STREQUAL "cpu")
        set_source_files_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES LANGUAGE CXX)
        if(GRIDFLOW_HAS_TLS_DESCRIPTORS)
            target_compile_options(${target} PRIVATE -mtls-dialect=gnu2)
        endif()
    else()
        set_target_properties(${target} PROPERTIES CUDA_ARCHITECTURES "${arg_ARCHITECTURES}")
    endif()
endfunction()

# A loadable module that exports mexFunction and mexfilerequiredapiversion and nothing else, so
# that its own copies of the runtime and the frame never meet another module's.
function(gridflow_export_mex_entry_points target)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${GRIDFLOW_MEX_EXPORTS}"
                        "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GRIDFLOW_MEX_EXPORTS})
endfunction()

function(gridflow_add_module name driver)
    set(architectures ${ARGN})
    if(GRIDFLOW_OCTAVE_MODULES)
        add_library(${name}_octave MODULE ${driver})
        target_link_libraries(${name}_octave PRIVATE gridflow_frame_octave
                              gridflow_mex_version octave_mex_assertion)
        gridflow_device_sources(${name}_octave ${driver} ${architectures})
        gridflow_export_mex_entry_points(${name}_octave)
        set_target_properties(${name}_octave PROPERTIES
            PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex)
    endif()

    if(GRIDFLOW_IN_PROCESS)
        add_library(${name}_inprocess STATIC ${driver})
        target_link_libraries(${name}_inprocess PUBLIC gridflow_frame_inprocess)
        gridflow_device_sources(${name}_inprocess ${driver} ${architectures})
    endif()

    if(GRIDFLOW_MATLAB_MODULES)
        matlab_add_mex(NAME ${name}_matlab MODULE SRC ${driver} OUTPUT_NAME ${name}
                       LINK_TO gridflow_frame_matlab gridflow_mex_version)
        # The frame defines mexfilerequiredapiversion itself.
        get_target_property(sources ${name}_matlab SOURCES)
        list(FILTER sources EXCLUDE REGEX "mexapi_version")
        set_property(TARGET ${name}_matlab PROPERTY SOURCES ${sources})
        gridflow_device_sources(${name}_matlab ${driver} ${architectures})
        set_target_properties(${name}_matlab PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
    endif()
endfunction()
