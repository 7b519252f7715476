# GoogleTest programs as ctest tests, one call each.
#
#   vesk_gtest(<target> SOURCES <file>...
#              [LINK <target>...] [INCLUDES <dir>...] [DEFINITIONS <def>...]
#              [DEPENDS <target>...]
#              [PREFIX <prefix>] [LABEL <label>] [TIMEOUT <seconds>]
#              [SERIAL_TIMING] [RUN_SERIAL])
#
# Builds <target> with GoogleTest's main and registers each of its tests as
# <PREFIX><Suite>.<Test> (PREFIX "devlib.", LABEL devlib and TIMEOUT 30 unless
# given). LINK vesk-test-sim for the simulator driver. DEPENDS names programs
# the tests run, so they are built first.
#
# SERIAL_TIMING: the tests that time the library's calls (fixture Timing, and
# suites instantiated as Timing/...) run one at a time (RUN_SERIAL), the rest
# in parallel as usual: their bounds are on the library's own waits, and
# ctest -j running other tests beside them would load the machine on top of
# whatever else runs. RUN_SERIAL: every test of the program one at a time.
# (TEST_FILTER needs CMake 3.22, as Debian 12 has.)

include(GoogleTest)

set(VESK_TIMING_TESTS "Timing.*:Timing/*")

function(vesk_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL_TIMING;RUN_SERIAL" "PREFIX;LABEL;TIMEOUT"
        "SOURCES;LINK;INCLUDES;DEFINITIONS;DEPENDS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
        message(FATAL_ERROR "vesk_gtest(${target}): SOURCES needed; unknown: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT DEFINED arg_PREFIX)
        set(arg_PREFIX devlib.)
    endif()
    if(NOT DEFINED arg_LABEL)
        set(arg_LABEL devlib)
    endif()
    if(NOT DEFINED arg_TIMEOUT)
        set(arg_TIMEOUT 30)
    endif()

    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${arg_INCLUDES})
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()

    set(properties TIMEOUT ${arg_TIMEOUT} LABELS ${arg_LABEL})
    if(arg_RUN_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    set(discovery TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 30)
    if(arg_SERIAL_TIMING)
        gtest_discover_tests(${target} ${discovery} TEST_FILTER "-${VESK_TIMING_TESTS}"
            PROPERTIES ${properties})
        gtest_discover_tests(${target} ${discovery} TEST_FILTER "${VESK_TIMING_TESTS}"
            PROPERTIES ${properties} RUN_SERIAL TRUE)
    else()
        gtest_discover_tests(${target} ${discovery} PROPERTIES ${properties})
    endif()
endfunction()
