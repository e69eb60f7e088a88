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
# Small code: the setup is never short of speed, only of bytes.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
# The product's code: full debug information (it goes to the .debug file
# beside the image, never into the image), each function in a section of its
# own so that the linker drops the unused ones, and no folder of this machine
# in anything compiled: the source tree is /dudireza wherever it is checked
# out (a debugger maps /dudireza to the checkout), the build tree
# /dudireza/build/<arch> wherever it is. A later map wins, so the build
# tree's comes after the source root's.
#
# No exceptions and no unwind tables: nothing in the program throws or
# catches (a failed allocation ends it, and the crash handler logs that), and
# without tables the linker can drop every function nothing calls.
#
# Hardening: a canary on the stack of every function with a local array or a
# local whose address is taken (-fstack-protector-strong; the guard and its
# failure handlers are the program's own, platform/win32/process_entry.cpp),
# and the mingw-w64 headers' checked forms of memcpy, strcpy, snprintf and
# their kin where the compiler knows the destination's size
# (-D_FORTIFY_SOURCE=2; their run-time checks are libssp's). See
# docs/hardening.md.
set(DUDI_RELEASE_COMPILE -g -ffunction-sections -fno-exceptions -fno-unwind-tables
    -fno-asynchronous-unwind-tables -fstack-protector-strong -D_FORTIFY_SOURCE=2
    -ffile-prefix-map=${DUDI_ROOT}=/dudireza
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/dudireza/build/${DUDI_ARCH})
# Everything static: the program needs no DLL beyond Windows' own. Unused
# functions go (only those no unwind table names: ld keeps whatever an
# object's .eh_frame or .pdata refers to); the linker writes no time stamp
# (the release step sets it).
# Without a console nobody reads the text of the verbose terminate handler,
# so std::terminate calls abort directly and the demangler (about 45 KB)
# stays out of the image.
if(DUDI_ARCH STREQUAL "x86")
    set(DUDI_SYMBOL_PREFIX _)
else()
    set(DUDI_SYMBOL_PREFIX)
endif()
set(DUDI_WIN_LINK -static -static-libgcc -static-libstdc++ -Wl,--gc-sections
    -Wl,--no-insert-timestamp
    -Wl,--defsym,${DUDI_SYMBOL_PREFIX}_ZN9__gnu_cxx27__verbose_terminate_handlerEv=${DUDI_SYMBOL_PREFIX}abort)
# The image's own defences (its DllCharacteristics): loaded at a random base
# (dynamicbase, with its relocations), data never executed (nxcompat),
# terminal-server aware (tsaware: on a terminal server GetWindowsDirectory
# gives the real Windows folder, not a per-user one, and no compatibility
# layer is loaded; the setup reads no INI file of its own and writes nothing
# under HKEY_CURRENT_USER). x64: 64-bit address randomisation
# (high-entropy-va, binutils' default there, asked for all the same).
# x86: the image declares that it has no SEH handlers (no-seh), so a handler
# that an attacker writes into the chain on the stack is never run for it:
# i686 mingw-w64 unwinds with DWARF tables, and nothing in the program
# registers a handler (tests/pe checks the code).
list(APPEND DUDI_WIN_LINK -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
if(DUDI_ARCH STREQUAL "x86")
    list(APPEND DUDI_WIN_LINK -Wl,--no-seh)
else()
    list(APPEND DUDI_WIN_LINK -Wl,--high-entropy-va)
endif()
# The stack protector on the link line brings libssp in, statically: the
# run-time checks of the fortified calls. The product defines the guard and
# the failure handlers itself, so libssp's start-up code, whose constructor
# seeds the guard through advapi32's CryptoAPI (forwarded to cryptsp.dll, no
# KnownDLL), is never linked into it; test programs keep libssp's.
list(APPEND DUDI_WIN_LINK -fstack-protector-strong)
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
            ${DUDI_ROOT}/install/com_classes.def
            ${DUDI_PAYLOAD_DEPS} ${DUDI_SUPPLIED_FILES}
    COMMENT "Payload blobs (${DUDI_ARCH})")
add_custom_target(payload_${DUDI_ARCH} DEPENDS ${DUDI_PAYLOAD_DIR}/payload.rc)

# The layers, the Windows binding in the platform's; the user interface's
# windows (all of ui/ but the program's entry) in its own. A header seen
# through a layer's view is named as the source tree names it.
foreach(layer IN LISTS DUDI_LAYERS)
    list(APPEND DUDI_RELEASE_COMPILE
         -ffile-prefix-map=${CMAKE_BINARY_DIR}/layers/${layer}=/dudireza)
endforeach()
dudi_layer(platform ${DUDI_PLATFORM_SOURCES} ${DUDI_ROOT}/platform/win32/os_win32.cpp
           ${DUDI_ROOT}/platform/win32/crash_handler.cpp)
# The binding calls Windows' own libraries.
target_link_libraries(dudi_platform PUBLIC ${DUDI_WIN_LIBS})
dudi_layer(core ${DUDI_CORE_SOURCES})
dudi_layer(install ${DUDI_INSTALL_SOURCES})
# The provider table includes the generated signature fragment.
target_include_directories(dudi_install PRIVATE ${DUDI_SIGNATURES_DIR})
add_dependencies(dudi_install provider_signatures_win)
dudi_layer(remove ${DUDI_REMOVE_SOURCES})
dudi_layer(app ${DUDI_APP_SOURCES})
file(GLOB DUDI_UI_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/*.cpp)
list(REMOVE_ITEM DUDI_UI_SOURCES ${DUDI_ROOT}/ui/app_main.cpp)
dudi_layer(ui ${DUDI_UI_SOURCES} ${DUDI_UI_PURE_SOURCES})
foreach(layer IN LISTS DUDI_LAYERS)
    target_compile_options(dudi_${layer} PRIVATE ${DUDI_RELEASE_COMPILE})
endforeach()

if(DUDI_ARCH STREQUAL "x64")
    set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -DDUDI_X64")
endif()


# The skin's bitmaps as the image carries them: the same pixels, 8 bits per
# pixel, run-length encoded, a palette of exactly their colours (a quarter
# of the 24-bit files). windres finds these copies under skin/images before
# the 24-bit files beside setup.rc.
set(DUDI_SKIN_DIR ${CMAKE_BINARY_DIR}/skin)
file(GLOB DUDI_SKIN_BITMAPS CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/resources/images/*.bmp)
set(DUDI_SKIN_COPIES)
foreach(bitmap IN LISTS DUDI_SKIN_BITMAPS)
    get_filename_component(name ${bitmap} NAME)
    list(APPEND DUDI_SKIN_COPIES ${DUDI_SKIN_DIR}/images/${name})
endforeach()
if(DUDI_SKIN_BITMAPS)
    add_custom_command(OUTPUT ${DUDI_SKIN_COPIES}
        COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/cmake/skin_bitmaps.py --out ${DUDI_SKIN_DIR}/images
                ${DUDI_SKIN_BITMAPS}
        DEPENDS ${DUDI_ROOT}/cmake/skin_bitmaps.py ${DUDI_SKIN_BITMAPS}
        COMMENT "Skin bitmaps (8-bit, run-length encoded)")
endif()
# CMake does not see the files a resource script names: the resources are
# compiled again when a picture, an icon or a manifest changes.
file(GLOB DUDI_UI_RESOURCE_FILES CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/resources/images/*.ico
     ${DUDI_ROOT}/ui/resources/*.manifest)
set_source_files_properties(${DUDI_ROOT}/ui/resources/setup.rc PROPERTIES
    INCLUDE_DIRECTORIES ${DUDI_SKIN_DIR}
    OBJECT_DEPENDS "${DUDI_SKIN_COPIES};${DUDI_UI_RESOURCE_FILES}")
if(EXISTS ${DUDI_ROOT}/ui/resources/setup.rc)
    add_executable(DUDiRezaSetup WIN32 ${DUDI_ROOT}/ui/app_main.cpp ${DUDI_ROOT}/ui/resources/setup.rc
                   ${DUDI_PAYLOAD_DIR}/payload.rc ${DUDI_ROOT}/platform/win32/no_exceptions.cpp
                   ${DUDI_ROOT}/platform/win32/static_guards.cpp
                   ${DUDI_ROOT}/platform/win32/process_entry.cpp)
    set_source_files_properties(${DUDI_PAYLOAD_DIR}/payload.rc PROPERTIES GENERATED TRUE)
    target_link_libraries(DUDiRezaSetup dudi_ui ${DUDI_WIN_LIBS})
    target_compile_options(DUDiRezaSetup PRIVATE ${DUDI_RELEASE_COMPILE})
    # The process starts in the program's own entry, which restricts the
    # library search and seeds the stack protector's guard before it starts
    # the C runtime (and with it every constructor and WinMain).
    target_link_options(DUDiRezaSetup PRIVATE ${DUDI_WIN_LINK}
                        -Wl,--entry=${DUDI_SYMBOL_PREFIX}SetupEntry)
    add_dependencies(DUDiRezaSetup payload_${DUDI_ARCH})
    # The linked image, with its debug information, stays in the build tree;
    # the release step makes the product from it.
    set_target_properties(DUDiRezaSetup PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/image)
    # The release step: out/<arch>/DUDiRezaSetup.exe without debug sections
    # or symbols, with a debug link to out/<arch>/DUDiRezaSetup.debug, time
    # stamped with SOURCE_DATE_EPOCH (default: the commit's time). It runs on
    # every build and rewrites a file only when its bytes change, so a signed
    # image left by scripts/build --sign goes back to the image as built.
    add_custom_target(release_image ALL
        COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/cmake/release_image.py
                --arch ${DUDI_ARCH} --objcopy ${CMAKE_OBJCOPY} --root ${DUDI_ROOT}
                --image $<TARGET_FILE:DUDiRezaSetup> --out ${DUDI_OUT_DIR}
        VERBATIM)
    add_dependencies(release_image DUDiRezaSetup)
    set_property(TARGET release_image PROPERTY ADDITIONAL_CLEAN_FILES
                 ${DUDI_OUT_DIR}/DUDiRezaSetup.exe ${DUDI_OUT_DIR}/DUDiRezaSetup.debug)
    # The MSI package that wraps the released image.
    include(${DUDI_ROOT}/cmake/Release.cmake)
endif()

# Test programs that run under Wine (64-bit only).
if(DUDI_ARCH STREQUAL "x64")
    # The probe carries the payload too, so that staging can be shown from
    # an executable's own resources.
    add_executable(startup_probe ${DUDI_ROOT}/tests/e2e/probe/startup_probe.cpp
                   ${DUDI_ROOT}/ui/geometry/skin_rules.cpp
                   ${DUDI_PAYLOAD_DIR}/payload.rc)
    target_include_directories(startup_probe PRIVATE ${DUDI_ROOT})
    add_dependencies(startup_probe payload_${DUDI_ARCH})
    target_link_libraries(startup_probe dudi_app ${DUDI_WIN_LIBS})
    target_link_options(startup_probe PRIVATE ${DUDI_WIN_LINK})
    set_target_properties(startup_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DUDI_OUT_DIR})
    if(EXISTS ${DUDI_ROOT}/tests/e2e/helpers/CMakeLists.txt)
        add_subdirectory(${DUDI_ROOT}/tests/e2e/helpers ${CMAKE_BINARY_DIR}/e2e-helpers)
    endif()
endif()

# The helpers the VM tests run beside the i686 product in the emulated machine.
if(DUDI_ARCH STREQUAL "x86" AND EXISTS ${DUDI_ROOT}/tests/vm/helpers/CMakeLists.txt)
    add_subdirectory(${DUDI_ROOT}/tests/vm/helpers ${CMAKE_BINARY_DIR}/vm-helpers)
endif()
