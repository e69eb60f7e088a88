# The native build: logic + simulated machine + unit tests, and the CTest
# registration of the Wine, screen and PE tests that use the Windows builds.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# The library's checked containers: an index past the end stops the test
# that made it instead of reading on.
add_compile_definitions(_GLIBCXX_ASSERTIONS)

dudi_payload_signatures(native DUDI_SIGNATURES_DIR)

# The layers; the user interface's layer holds its pure geometry only (its
# windows exist in the Windows builds).
dudi_layer(platform ${DUDI_PLATFORM_SOURCES})
dudi_layer(core ${DUDI_CORE_SOURCES})
dudi_layer(product ${DUDI_PRODUCT_SOURCES})
# The provider table includes the generated signature fragment.
target_include_directories(dudi_product PRIVATE ${DUDI_SIGNATURES_DIR})
add_dependencies(dudi_product provider_signatures_native)
dudi_layer(install ${DUDI_INSTALL_SOURCES})
dudi_layer(remove ${DUDI_REMOVE_SOURCES})
dudi_layer(app ${DUDI_APP_SOURCES})
dudi_layer(ui ${DUDI_UI_PURE_SOURCES})

# The simulated machine is this build's binding: the platform layer links
# it, and it uses the platform's rules and log.
file(GLOB DUDI_MACHINE_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/tests/machine/*.cpp)
add_library(sim_machine STATIC ${DUDI_MACHINE_SOURCES})
target_include_directories(sim_machine PRIVATE ${DUDI_ROOT})
target_link_libraries(sim_machine PUBLIC dudi_platform)
target_link_libraries(dudi_platform PUBLIC sim_machine)

file(GLOB DUDI_UNIT_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/tests/unit/*_test.cpp)
add_executable(unit_tests ${DUDI_UNIT_SOURCES})
target_include_directories(unit_tests PRIVATE ${DUDI_ROOT} ${DUDI_SIGNATURES_DIR})
target_link_libraries(unit_tests dudi_ui sim_machine GTest::gtest_main pthread)
gtest_discover_tests(unit_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES LABELS unit)

foreach(layer e2e screen pe vm)
    if(EXISTS ${DUDI_ROOT}/tests/${layer}/CMakeLists.txt)
        add_subdirectory(${DUDI_ROOT}/tests/${layer} ${CMAKE_BINARY_DIR}/tests-${layer})
    endif()
endforeach()

# The release path: signed, reproducible, stripped images.
add_subdirectory(${DUDI_ROOT}/tests/release ${CMAKE_BINARY_DIR}/tests-release)

# The source folders keep their layer order and their format; each layer's
# library sees no folder above it.
foreach(check layers format layer_views)
    add_test(NAME source.${check} COMMAND ${DUDI_PYTHON} -m unittest -v test_${check}
             WORKING_DIRECTORY ${DUDI_ROOT}/tests/source)
    set_tests_properties(source.${check} PROPERTIES TIMEOUT 120 LABELS source
                         ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
set(DUDI_LAYER_VIEW_ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 DUDI_CXX=${CMAKE_CXX_COMPILER})
foreach(layer platform core product install remove app)
    list(APPEND DUDI_LAYER_VIEW_ENVIRONMENT
         "DUDI_INCLUDES_${layer}=$<JOIN:$<TARGET_PROPERTY:dudi_${layer},INCLUDE_DIRECTORIES>,|>")
endforeach()
set_tests_properties(source.layer_views PROPERTIES ENVIRONMENT "${DUDI_LAYER_VIEW_ENVIRONMENT}")

# The stand-ins of the Wine build behave as the setup relies on (under Wine, in the Wine layer;
# a prefix made with wineboot of its own, hence the time allowed, the Wine tests' own).
add_test(NAME payload.standins
         COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/payload/check_standins.py
                 ${CMAKE_BINARY_DIR}/../x64/payload/blobs
         WORKING_DIRECTORY ${DUDI_ROOT}/payload)
set_tests_properties(payload.standins PROPERTIES TIMEOUT 600 LABELS e2e COST 300)
