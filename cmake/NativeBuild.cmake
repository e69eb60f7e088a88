# The native build: logic + simulated machine + unit tests, and the CTest
# registration of the Wine, screen and PE tests that use the Windows builds.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# The library's checked containers: an index past the end stops the test
# that made it instead of reading on.
add_compile_definitions(_GLIBCXX_ASSERTIONS)

dudi_payload_signatures(native DUDI_SIGNATURES_DIR)

add_library(setup_logic STATIC ${DUDI_LOGIC_SOURCES})
target_include_directories(setup_logic PUBLIC ${DUDI_SIGNATURES_DIR})
# The provider table includes the generated signature fragment.
add_dependencies(setup_logic provider_signatures_native)

file(GLOB DUDI_MACHINE_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/tests/machine/*.cpp)
add_library(sim_machine STATIC ${DUDI_MACHINE_SOURCES})

file(GLOB DUDI_UNIT_SOURCES CONFIGURE_DEPENDS
    ${DUDI_ROOT}/tests/unit/*_test.cpp
    ${DUDI_ROOT}/ui/*_test.cpp)
file(GLOB DUDI_UI_PURE_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/geometry/*.cpp)
add_executable(unit_tests ${DUDI_UNIT_SOURCES} ${DUDI_UI_PURE_SOURCES})
target_link_libraries(unit_tests setup_logic sim_machine GTest::gtest_main pthread)
gtest_discover_tests(unit_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

foreach(layer e2e screen pe vm)
    if(EXISTS ${DUDI_ROOT}/tests/${layer}/CMakeLists.txt)
        add_subdirectory(${DUDI_ROOT}/tests/${layer} ${CMAKE_BINARY_DIR}/tests-${layer})
    endif()
endforeach()

# The release path: signed, reproducible, stripped images.
add_subdirectory(${DUDI_ROOT}/tests/release ${CMAKE_BINARY_DIR}/tests-release)

# The source folders keep their layer order and their format.
foreach(check layers format)
    add_test(NAME source.${check} COMMAND /usr/bin/python3 -m unittest -v test_${check}
             WORKING_DIRECTORY ${DUDI_ROOT}/tests/source)
    set_tests_properties(source.${check} PROPERTIES TIMEOUT 120
                         ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()

# The stand-ins of the Wine build behave as the setup relies on.
add_test(NAME payload.standins
         COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/payload/check_standins.py
                 ${CMAKE_BINARY_DIR}/../x64/payload/blobs
         WORKING_DIRECTORY ${DUDI_ROOT}/payload)
set_tests_properties(payload.standins PROPERTIES TIMEOUT 300 LABELS e2e)
