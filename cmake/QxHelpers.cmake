# Project-wide CMake helpers.

# qx_add_library(<name> [DEPS <targets...>])
# One static library per folder: every .cpp of the calling folder (not its subfolders).
function(qx_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT sources)
        # a folder whose code is still to come: an interface target keeps its dependents linking
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qx_add_program(<name> SOURCES <files...> [LIBS <targets...>])
# A program of the installation: thin main, version block, output in <build>/bin.
function(qx_add_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    qx_version_block(${name})
endfunction()

# qx_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABEL unit|integration|slow] [TIMEOUT <s>])
# One GoogleTest executable; every test case becomes its own ctest entry, so each runs in its own
# process with its own temporary runtime directory, settings store, devices folder and installation
# folder (made by the shared test main, tests/fixtures/TestMain.cpp).
function(qx_add_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qx_test_main ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES
            LABELS ${ARG_LABEL}
            TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=Asia/Seoul;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# qx_add_fuzz(<name> [APP] SOURCES <files...> [LIBS <targets...>])
# A fuzz target (a file defining LLVMFuzzerTestOneInput) with its committed corpus in the calling
# folder's "corpus" subfolder. The normal build links it to a replay driver that ctest runs over
# the corpus; with QX_FUZZ (clang) it links libFuzzer instead, for scripts/fuzz. APP: the target
# runs windows, with the process set-up of tests/fuzz/FuzzApp.h.
function(qx_add_fuzz name)
    cmake_parse_arguments(ARG "APP" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_APP)
        list(APPEND ARG_SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzApp.cpp ${CMAKE_SOURCE_DIR}/tests/fixtures/TestEnv.cpp)
        list(APPEND ARG_LIBS Qt6::Widgets)
    endif()
    if(QX_FUZZ)
        add_executable(${name} ${ARG_SOURCES})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
        add_test(NAME ${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
        set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=Asia/Seoul;LSAN_OPTIONS=print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
