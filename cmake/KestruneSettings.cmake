# Build settings shared by every target of the project, and the installation settings.

add_library(kestrune_build_settings INTERFACE)
target_compile_options(kestrune_build_settings INTERFACE
    -Wall -Wextra -Wnon-virtual-dtor -Wold-style-cast)
target_compile_definitions(kestrune_build_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_USE_QSTRINGBUILDER
    QT_STRICT_ITERATORS
    QT_DEPRECATED_WARNINGS)

option(KESTRUNE_WERROR "Treat compiler warnings as errors (CI builds)" OFF)
if(KESTRUNE_WERROR)
    target_compile_options(kestrune_build_settings INTERFACE -Werror)
endif()

option(KESTRUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer; any finding aborts" OFF)
if(KESTRUNE_SANITIZE)
    set(kestrune_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_compile_options(kestrune_build_settings INTERFACE ${kestrune_sanitizers} -fno-omit-frame-pointer)
    target_link_options(kestrune_build_settings INTERFACE ${kestrune_sanitizers})
endif()

# The update service's DNS host names whose TXT records list the mirrors. An installation
# sets its own; the defaults lie under a reserved zone and never resolve.
set(KESTRUNE_MIRROR_HOSTS
    "mirrors1.kestrune.invalid;mirrors2.kestrune.invalid;mirrors3.kestrune.invalid;mirrors4.kestrune.invalid"
    CACHE STRING "The four ';'-separated DNS host names that publish the mirror list")
# Optional IPv4 address of a resolver that answers the mirror lookups; empty: the system resolver.
set(KESTRUNE_MIRROR_RESOLVER "" CACHE STRING "IPv4 address of the resolver for mirror lookups (empty: system resolver)")

# Adds a QtTest executable and registers it with CTest.
#   kestrune_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT seconds] [OWN_DISPLAY])
#   OWN_DISPLAY runs the test on a virtual X display of its own (scripts/own-display).
function(kestrune_add_test name)
    cmake_parse_arguments(ARG "OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(KESTRUNE_SANITIZE)
        # Instrumented code runs about twice as slowly; a slow machine must not time it out.
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt5::Test kestrune_build_settings)
    if(ARG_OWN_DISPLAY)
        # Window activation and keyboard focus hold only on a display no other test shares.
        add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/own-display $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
