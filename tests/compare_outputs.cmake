# cmake -DWRITTEN=<file> -DNATIVE=<file> -P compare_outputs.cmake: the outputs a cross build
# wrote are the native build's, byte for byte. Without the native build's file the comparison
# cannot be made, and says what gives it.
if(NOT EXISTS ${NATIVE})
    message("no ${NATIVE}: run the native build's outputs first "
            "(cmake --build --preset cpu, then ctest --preset cpu -L outputs)")
    return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WRITTEN} ${NATIVE} RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "${WRITTEN} differs from ${NATIVE}")
endif()
