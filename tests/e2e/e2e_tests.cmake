# dudi_add_e2e_test(NAME FILE [TIMEOUT seconds]): registers the Python unittest module FILE
# (relative to the calling folder) as the CTest test e2e.NAME, run with the build's Python (DUDI_PYTHON) from
# FILE's folder, so that the module finds the harness beside it.
#
# The tests run the x86_64 Windows build (out/x64) and the helpers (out/x64/e2e) under Wine; a
# program that has not been built fails its tests. The first run also makes the Wine template
# prefixes under build/wine-templates (15 to 30 s per language), hence the generous default.
function(dudi_add_e2e_test NAME FILE)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 600)
    endif()
    get_filename_component(path ${FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(module ${path} NAME_WE)
    add_test(NAME e2e.${NAME}
             COMMAND ${DUDI_PYTHON} -m unittest -v ${module}
             WORKING_DIRECTORY ${folder})
    set_tests_properties(e2e.${NAME} PROPERTIES
        TIMEOUT ${arg_TIMEOUT}
        LABELS e2e
        ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endfunction()

# Registers every test_<name>.py of the calling folder as e2e.<PREFIX><name>.
function(dudi_add_e2e_tests_in_folder PREFIX)
    file(GLOB modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
    foreach(module IN LISTS modules)
        get_filename_component(stem ${module} NAME_WE)
        string(REGEX REPLACE "^test_" "" name ${stem})
        dudi_add_e2e_test(${PREFIX}${name} ${module})
    endforeach()
endfunction()
