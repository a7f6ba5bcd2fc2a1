# The groups of sources.txt, the one list of what the modules are built from, which the MATLAB
# build script reads too. gridflow_sources(<out> <group>) gives the group's files as absolute
# paths; the group "modules" gives the module names.
set(GRIDFLOW_SOURCE_LIST ${PROJECT_SOURCE_DIR}/sources.txt)
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GRIDFLOW_SOURCE_LIST})
endif()

function(gridflow_sources out group)
    file(STRINGS ${GRIDFLOW_SOURCE_LIST} lines REGEX "^${group} ")
    list(LENGTH lines count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "sources.txt has ${count} lines for '${group}', not one")
    endif()
    string(REGEX REPLACE "^${group} +" "" entries "${lines}")
    separate_arguments(entries UNIX_COMMAND "${entries}")
    if(NOT group STREQUAL "modules")
        list(TRANSFORM entries PREPEND ${PROJECT_SOURCE_DIR}/)
    endif()
    set(${out} ${entries} PARENT_SCOPE)
endfunction()
