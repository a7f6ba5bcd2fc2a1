# How a solver becomes MEX modules. Each module folder holds a driver (the body of mexFunction)
# and the kernels it includes, so that the CPU flavour can inline each kernel into the loop over
# a block's threads. gridflow_add_module(<name> <driver>) builds, from the same sources:
#   <name>_octave     the Octave module <binary dir>/mex/<name>.mex
#   <name>_inprocess  a static library of the driver for the in-process host of the C++ tests
#   <name>_matlab     the MATLAB module <binary dir>/matlab/<name>.<mexext>, when enabled

set(GRIDFLOW_MEX_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/mex_exports.map)

# Sources that nvcc compiles in the cuda flavour and the C++ compiler, against the CPU stand-in
# for the runtime, in the cpu flavour. Both stay within C++11, which CUDA 8 accepts.
function(gridflow_device_sources target)
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CUDA_STANDARD 11 CUDA_STANDARD_REQUIRED ON)
    if(GRIDFLOW_FLAVOUR STREQUAL "cpu")
        set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX)
    else()
        set_target_properties(${target} PROPERTIES CUDA_ARCHITECTURES "${GRIDFLOW_CUDA_ARCHITECTURES}")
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
    if(GRIDFLOW_OCTAVE_MODULES)
        add_library(${name}_octave MODULE ${driver})
        target_link_libraries(${name}_octave PRIVATE gridflow_frame_octave
                              gridflow_mex_version octave_mex_assertion)
        gridflow_device_sources(${name}_octave ${driver})
        gridflow_export_mex_entry_points(${name}_octave)
        set_target_properties(${name}_octave PROPERTIES
            PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex)
    endif()

    if(GRIDFLOW_IN_PROCESS)
        add_library(${name}_inprocess STATIC ${driver})
        target_link_libraries(${name}_inprocess PUBLIC gridflow_frame_inprocess)
        gridflow_device_sources(${name}_inprocess ${driver})
    endif()

    if(GRIDFLOW_MATLAB_MODULES)
        matlab_add_mex(NAME ${name}_matlab MODULE SRC ${driver} OUTPUT_NAME ${name}
                       LINK_TO gridflow_frame_matlab gridflow_mex_version)
        # The frame defines mexfilerequiredapiversion itself.
        get_target_property(sources ${name}_matlab SOURCES)
        list(FILTER sources EXCLUDE REGEX "mexapi_version")
        set_property(TARGET ${name}_matlab PROPERTY SOURCES ${sources})
        gridflow_device_sources(${name}_matlab ${driver})
        set_target_properties(${name}_matlab PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
    endif()
endfunction()
