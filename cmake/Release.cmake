# The MSI package that wraps the setup, out/<arch>/DUDiRezaSetup.msi: its custom-action library
# (release/setup_action.cpp, linked here with the layers it reads the product's names and
# rules from) and the package made by release/make_msi.py from that library and the released
# setup image. The x86 package wraps the product; the x64 one wraps the build Wine runs, for
# the tests.
#
# The library is linked without the setup; make_msi.py puts the setup into a copy of it, so
# that scripts/build --sign can package the setup once it is signed, without linking again.
add_library(setup_action SHARED ${DUDI_ROOT}/release/setup_action.cpp
            ${DUDI_ROOT}/platform/win32/no_exceptions.cpp
            ${DUDI_ROOT}/platform/win32/static_guards.cpp)
target_link_libraries(setup_action PRIVATE dudi_install msi ${DUDI_WIN_LIBS})
target_compile_options(setup_action PRIVATE ${DUDI_RELEASE_COMPILE})
# Stripped (the library is small and its code is the logic's, whose symbols the setup's debug
# file keeps); exported names without the stdcall decoration, as the CustomAction table
# names them.
target_link_options(setup_action PRIVATE ${DUDI_WIN_LINK} -s -Wl,--kill-at)
set_target_properties(setup_action PROPERTIES PREFIX "" OUTPUT_NAME DUDiRezaSetupAction
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/release)

# Runs on every build, as the image's release step does, and replaces the package only when its
# bytes change: a package signed by scripts/build --sign goes back to the unsigned one.
add_custom_target(release_msi ALL
    COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/release/make_msi.py --arch ${DUDI_ARCH}
            --setup ${DUDI_OUT_DIR}/DUDiRezaSetup.exe
            --action-library $<TARGET_FILE:setup_action> --objcopy ${CMAKE_OBJCOPY}
            --out ${DUDI_OUT_DIR}/DUDiRezaSetup.msi
    VERBATIM)
add_dependencies(release_msi release_image setup_action)
set_property(TARGET release_msi PROPERTY ADDITIONAL_CLEAN_FILES ${DUDI_OUT_DIR}/DUDiRezaSetup.msi)
