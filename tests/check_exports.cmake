# cmake -DMODULE=<file> -P check_exports.cmake: the module's dynamic symbol table defines
# exactly the two MEX entry points.
find_program(NM NAMES nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE table
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" symbol "${line}")
    list(APPEND exported ${symbol})
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "mexFunction;mexfilerequiredapiversion")
    message(FATAL_ERROR "${MODULE} exports [${exported}]")
endif()
