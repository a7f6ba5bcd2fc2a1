# cmake -DMODULE=<file> -DOBJDUMP=<objdump> -P check_vector_code.cmake: the module's kernel loops
# are vector code, packed single-precision arithmetic on 256-bit registers (the AVX2 and
# AVX-512 loops that the portable build chooses among at run time).
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE code
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "v(add|sub|mul|div)ps[ \t]+[^\n]*%ymm" packed "${code}")
list(LENGTH packed count)
if(count EQUAL 0)
    message(FATAL_ERROR "${MODULE} has no packed arithmetic on 256-bit registers: its kernel loops are not vector code")
endif()
message(STATUS "${MODULE}: ${count} packed 256-bit arithmetic instructions")
