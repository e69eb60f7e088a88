# The Windows builds: the product (i686) and the build Wine runs (x86_64).
enable_language(RC)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(DUDI_ARCH x64)
else()
    set(DUDI_ARCH x86)
endif()
set(DUDI_OUT_DIR ${DUDI_ROOT}/out/${DUDI_ARCH} CACHE PATH "Where the built programs go")
file(MAKE_DIRECTORY ${DUDI_OUT_DIR})

add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX STRICT)
# Everything static: the program needs no DLL beyond Windows' own.
set(DUDI_WIN_LINK -static -static-libgcc -static-libstdc++ -Wl,--dynamicbase -Wl,--nxcompat)
# Only libraries of Windows' KnownDLLs list are imported; the others
# (version, crypt32, msimg32, comctl32) are loaded at run time from the
# system directory.
set(DUDI_WIN_LIBS shlwapi shell32 ole32 uuid advapi32 user32 gdi32)

dudi_payload_signatures(win DUDI_SIGNATURES_DIR)

# The payload resources: supplied blobs or stand-ins, padded to the
# manifest's sizes.
set(DUDI_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload)
execute_process(COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/payload/build_payload.py --list-deps
                OUTPUT_VARIABLE DUDI_PAYLOAD_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE DUDI_PAYLOAD_DEPS_RESULT)
string(REPLACE "\n" ";" DUDI_PAYLOAD_DEPS "${DUDI_PAYLOAD_DEPS}")
set(DUDI_SUPPLIED_ARG)
if(DUDI_SUPPLIED_PAYLOAD)
    set(DUDI_SUPPLIED_ARG --supplied ${DUDI_SUPPLIED_PAYLOAD})
    file(GLOB DUDI_SUPPLIED_FILES ${DUDI_SUPPLIED_PAYLOAD}/*)
endif()
add_custom_command(OUTPUT ${DUDI_PAYLOAD_DIR}/payload.rc
    COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/payload/build_payload.py --arch ${DUDI_ARCH}
            --out ${DUDI_PAYLOAD_DIR} ${DUDI_SUPPLIED_ARG}
    DEPENDS ${DUDI_ROOT}/payload/build_payload.py ${DUDI_ROOT}/install/payload_manifest.def
            ${DUDI_PAYLOAD_DEPS} ${DUDI_SUPPLIED_FILES}
    COMMENT "Payload blobs (${DUDI_ARCH})")
add_custom_target(payload_${DUDI_ARCH} DEPENDS ${DUDI_PAYLOAD_DIR}/payload.rc)

add_library(setup_logic_win STATIC ${DUDI_LOGIC_SOURCES} ${DUDI_ROOT}/platform/win32/os_win32.cpp)
target_include_directories(setup_logic_win PUBLIC ${DUDI_SIGNATURES_DIR})
add_dependencies(setup_logic_win provider_signatures_win)

if(DUDI_ARCH STREQUAL "x64")
    set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -DDUDI_X64")
endif()

file(GLOB DUDI_UI_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/*.cpp ${DUDI_ROOT}/ui/geometry/*.cpp)
if(DUDI_UI_SOURCES AND EXISTS ${DUDI_ROOT}/ui/resources/setup.rc)
    add_executable(DUDiRezaSetup WIN32 ${DUDI_UI_SOURCES} ${DUDI_ROOT}/ui/resources/setup.rc
                   ${DUDI_PAYLOAD_DIR}/payload.rc)
    set_source_files_properties(${DUDI_PAYLOAD_DIR}/payload.rc PROPERTIES GENERATED TRUE)
    target_link_libraries(DUDiRezaSetup setup_logic_win ${DUDI_WIN_LIBS})
    target_link_options(DUDiRezaSetup PRIVATE ${DUDI_WIN_LINK})
    add_dependencies(DUDiRezaSetup payload_${DUDI_ARCH})
    set_target_properties(DUDiRezaSetup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DUDI_OUT_DIR})
endif()

# Test programs that run under Wine (64-bit only).
if(DUDI_ARCH STREQUAL "x64")
    # The probe carries the payload too, so that staging can be shown from
    # an executable's own resources.
    add_executable(startup_probe ${DUDI_ROOT}/tests/e2e/probe/startup_probe.cpp
                   ${DUDI_PAYLOAD_DIR}/payload.rc)
    add_dependencies(startup_probe payload_${DUDI_ARCH})
    target_link_libraries(startup_probe setup_logic_win ${DUDI_WIN_LIBS})
    target_link_options(startup_probe PRIVATE ${DUDI_WIN_LINK})
    set_target_properties(startup_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DUDI_OUT_DIR})
    if(EXISTS ${DUDI_ROOT}/tests/e2e/helpers/CMakeLists.txt)
        add_subdirectory(${DUDI_ROOT}/tests/e2e/helpers ${CMAKE_BINARY_DIR}/e2e-helpers)
    endif()
endif()
