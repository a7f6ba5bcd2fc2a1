# Makes the Octave package gridflow-<version>.tar.gz: run as
#   cmake -DSOURCE=<project root> -DOUTPUT=<folder> -DVERSION=<version> -P octave_package.cmake
# The package holds the sources of the modules, which pkg install builds (packaging/octave/Makefile)
# into a folder per flavour with their help texts and functions, the function that chooses the
# flavour on the path, and the examples.
set(PROJECT_SOURCE_DIR ${SOURCE})
include(${SOURCE}/cmake/sources.cmake)
set(name gridflow-${VERSION})
set(root ${OUTPUT}/${name})
file(REMOVE_RECURSE ${root})

set(PROJECT_VERSION ${VERSION})
string(TIMESTAMP GRIDFLOW_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${SOURCE}/packaging/octave/DESCRIPTION.in ${root}/DESCRIPTION @ONLY)
file(COPY ${SOURCE}/packaging/octave/INDEX ${SOURCE}/COPYING ${SOURCE}/packaging/octave/inst
     DESTINATION ${root})
# The examples, the batch helpers among them, go on the path with the package.
file(COPY ${SOURCE}/examples DESTINATION ${root}/inst)
file(COPY ${SOURCE}/packaging/octave/Makefile DESTINATION ${root}/src)

# What the build of the modules alone needs: no tests, benchmarks or in-process host.
gridflow_sources(modules modules)
set(tree CMakeLists.txt sources.txt cmake frame matrix_common platform/cpu_runtime
    platform/octave_mex toolbox ${modules})
foreach(entry ${tree})
    get_filename_component(parent ${root}/src/gridflow/${entry} DIRECTORY)
    file(COPY ${SOURCE}/${entry} DESTINATION ${parent})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${name}.tar.gz ${name}
                WORKING_DIRECTORY ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Octave package: ${OUTPUT}/${name}.tar.gz")
