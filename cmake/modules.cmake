# How a solver becomes MEX modules. Each module folder holds a driver (the body of mexFunction)
# and the kernels it includes, so that the CPU flavour can inline each kernel into the loop over
# a block's threads, and its help text <name>.m. gridflow_add_module(<name> [ARCHITECTURES
# <list>]) builds, from the driver that sources.txt names:
#   <name>_octave     the Octave module <binary dir>/mex/<name>.mex, its help text beside it
#   <name>_inprocess  a static library of the driver for the in-process host of the Python
#                     package and the C++ tests
#   <name>_matlab     the MATLAB module <binary dir>/matlab/<name>.<mexext>, when enabled
#   <name>_memcheck   the Octave module again in <binary dir>/memcheck, for valgrind, where the
#                     native one has instructions valgrind does not run (AVX-512)

set(GRIDFLOW_MEX_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/mex_exports.map)

# Kernels in the CPU flavour read the thread coordinates from thread-local storage in every
# thread; TLS descriptors make that read cheap in a module the host loads at run time.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 GRIDFLOW_HAS_TLS_DESCRIPTORS)

# How the CPU flavour compiles kernels: for this machine's vector instructions, or for every
# instruction level with the best chosen at run time, with the options of cpu_kernel_options.txt.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/cpu_kernel_options.txt GRIDFLOW_CPU_KERNEL_LOOPS
     REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/cpu_kernel_options.txt)
if(NOT GRIDFLOW_CPU_INSTRUCTIONS MATCHES "^(native|portable)$")
    message(FATAL_ERROR "GRIDFLOW_CPU_INSTRUCTIONS must be native or portable, not '${GRIDFLOW_CPU_INSTRUCTIONS}'")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    set(GRIDFLOW_CPU_HAS_LEVELS TRUE)
endif()

# valgrind (3.19 and later) runs no AVX-512 instruction: its memcheck test needs modules without.
set(GRIDFLOW_MEMCHECK_MODULES OFF)
if(GRIDFLOW_FLAVOUR STREQUAL "cpu" AND GRIDFLOW_OCTAVE_MODULES AND GRIDFLOW_TESTS
   AND GRIDFLOW_CPU_INSTRUCTIONS STREQUAL "native" AND NOT CMAKE_CROSSCOMPILING)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -march=native)
    check_cxx_source_compiles("#ifndef __AVX512F__\n#error no AVX-512\n#endif\nint main() { return 0; }"
                              GRIDFLOW_NATIVE_HAS_AVX512)
    unset(CMAKE_REQUIRED_FLAGS)
    set(GRIDFLOW_MEMCHECK_MODULES ${GRIDFLOW_NATIVE_HAS_AVX512})
endif()

# gridflow_cpu_kernel_options(<target> [INSTRUCTIONS native|native-without-avx512|portable]), by
# default the project's.
function(gridflow_cpu_kernel_options target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTRUCTIONS" "")
    if(NOT arg_INSTRUCTIONS)
        set(arg_INSTRUCTIONS ${GRIDFLOW_CPU_INSTRUCTIONS})
    endif()
    target_compile_options(${target} PRIVATE ${GRIDFLOW_CPU_KERNEL_LOOPS})
    if(arg_INSTRUCTIONS STREQUAL "native")
        target_compile_options(${target} PRIVATE -march=native)
    elseif(arg_INSTRUCTIONS STREQUAL "native-without-avx512")
        target_compile_options(${target} PRIVATE -march=native -mno-avx512f)
    elseif(GRIDFLOW_CPU_HAS_LEVELS)
        target_compile_definitions(${target} PRIVATE CPU_RUNTIME_INSTRUCTION_LEVELS)
    endif()
    if(GRIDFLOW_HAS_TLS_DESCRIPTORS)
        target_compile_options(${target} PRIVATE -mtls-dialect=gnu2)
    endif()
endfunction()

# Sources that nvcc compiles in the cuda flavour and the C++ compiler, against the CPU stand-in
# for the runtime, in the cpu flavour. Both stay within C++11, which CUDA 8 accepts.
# gridflow_device_sources(<target> <sources> [ARCHITECTURES <list>] [INSTRUCTIONS native|portable]),
# by default the project's.
function(gridflow_device_sources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTRUCTIONS" "ARCHITECTURES")
    if(NOT arg_ARCHITECTURES)
        set(arg_ARCHITECTURES ${GRIDFLOW_CUDA_ARCHITECTURES})
    endif()
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CUDA_STANDARD 11 CUDA_STANDARD_REQUIRED ON)
    if(GRIDFLOW_FLAVOUR STREQUAL "cpu")
        set_source_files_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES LANGUAGE CXX)
        gridflow_cpu_kernel_options(${target} INSTRUCTIONS ${arg_INSTRUCTIONS})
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

# Hosts find a module's help text only in the module's own folder.
function(gridflow_copy_help name folder)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${name}.m ${folder}/${name}.m COPYONLY)
endfunction()

# The MATLAB functions that go with the modules (sources.txt, group "functions"), beside them.
function(gridflow_copy_functions)
    gridflow_sources(functions functions)
    foreach(file ${functions})
        get_filename_component(name ${file} NAME)
        if(GRIDFLOW_OCTAVE_MODULES)
            configure_file(${file} ${CMAKE_BINARY_DIR}/mex/${name} COPYONLY)
        endif()
        if(GRIDFLOW_MATLAB_MODULES)
            configure_file(${file} ${CMAKE_BINARY_DIR}/matlab/${name} COPYONLY)
        endif()
    endforeach()
endfunction()

# gridflow_octave_module(<target> <name> <driver> <folder> [gridflow_device_sources options]):
# the Octave module <folder>/<name>.mex.
function(gridflow_octave_module target name driver folder)
    add_library(${target} MODULE ${driver})
    target_link_libraries(${target} PRIVATE gridflow_frame_octave gridflow_mex_version
                          octave_mex_layer)
    gridflow_device_sources(${target} ${driver} ${ARGN})
    gridflow_export_mex_entry_points(${target})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${folder})
endfunction()

function(gridflow_add_module name)
    set(architectures ${ARGN})
    gridflow_sources(driver ${name})
    if(GRIDFLOW_OCTAVE_MODULES)
        gridflow_copy_help(${name} ${CMAKE_BINARY_DIR}/mex)
        gridflow_octave_module(${name}_octave ${name} ${driver} ${CMAKE_BINARY_DIR}/mex ${architectures})
    endif()

    if(GRIDFLOW_MEMCHECK_MODULES)
        gridflow_octave_module(${name}_memcheck ${name} ${driver} ${CMAKE_BINARY_DIR}/memcheck
                               ${architectures} INSTRUCTIONS native-without-avx512)
    endif()

    if(GRIDFLOW_IN_PROCESS)
        add_library(${name}_inprocess STATIC ${driver})
        target_link_libraries(${name}_inprocess PUBLIC gridflow_frame_inprocess)
        # The Python package's drivers run where they were built, as the modules do; the tests'
        # run on the building machine or its emulator.
        if(GRIDFLOW_PYTHON)
            set(instructions ${GRIDFLOW_CPU_INSTRUCTIONS})
        else()
            set(instructions ${GRIDFLOW_TEST_CPU_INSTRUCTIONS})
        endif()
        gridflow_device_sources(${name}_inprocess ${driver} ${architectures}
                                INSTRUCTIONS ${instructions})
    endif()

    if(GRIDFLOW_MATLAB_IMPORT_LIBRARIES)
        gridflow_copy_help(${name} ${CMAKE_BINARY_DIR}/matlab)
        add_library(${name}_matlab MODULE ${driver})
        target_link_libraries(${name}_matlab PRIVATE gridflow_frame_matlab gridflow_mex_version)
        gridflow_device_sources(${name}_matlab ${driver} ${architectures})
        set_target_properties(${name}_matlab PROPERTIES
            PREFIX "" SUFFIX ".mexw64" OUTPUT_NAME ${name}
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
    elseif(GRIDFLOW_MATLAB_MODULES)
        gridflow_copy_help(${name} ${CMAKE_BINARY_DIR}/matlab)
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
