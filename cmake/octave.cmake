# GNU Octave as MEX host: the target octave_mex carries Octave's MEX headers and libraries.
find_program(GRIDFLOW_MKOCTFILE NAMES mkoctfile REQUIRED)
find_program(GRIDFLOW_OCTAVE NAMES octave-cli octave REQUIRED)

function(gridflow_octave_config out variable)
    execute_process(COMMAND ${GRIDFLOW_MKOCTFILE} -p ${variable}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

gridflow_octave_config(octave_include_dir OCTINCLUDEDIR)
gridflow_octave_config(octave_library_dir OCTLIBDIR)

add_library(octave_mex INTERFACE)
target_include_directories(octave_mex INTERFACE ${octave_include_dir})
target_link_directories(octave_mex INTERFACE ${octave_library_dir})
target_link_libraries(octave_mex INTERFACE octinterp octave)
