# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread needs), the programs run under Wine where the tests run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GRIDFLOW_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GRIDFLOW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRIDFLOW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GRIDFLOW_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${GRIDFLOW_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${GRIDFLOW_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${GRIDFLOW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW library to find at run time: a module or test stands alone on a Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(GRIDFLOW_WINE NAMES wine wine64)
if(GRIDFLOW_WINE)
    # Wine's own messages (of its missing display, say) would bury the programs' output.
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${GRIDFLOW_WINE})
endif()
