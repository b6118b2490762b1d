# vexo_add_library(<name> SOURCES ... [LIBS ...])
# One static library per subsystem; its public headers live beside the sources and are
# included as "<subsystem>/Header.h" from the src/ root.
function(vexo_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# vexo_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds] [LABELS ...])
# Every test runs without a display, loopback-only, with a fresh application directory
# that the test support library creates (see tests/support/TestEnvironment.h).
function(vexo_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vexo_test_support ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VEXO_NETWORK=loopback;VEXO_NO_EDITOR=1;ASAN_OPTIONS=detect_leaks=0")
endfunction()
