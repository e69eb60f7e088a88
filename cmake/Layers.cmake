# The source folders are layers, in this order: platform, core, product,
# install, remove, app, ui. Each is a library that links the layer before it and
# sees the headers of its own folder and of the folders before it, and no
# others: an include that points up the order names a header its compiler
# cannot find, and the build stops there. A layer's view of the tree is a
# folder of the build tree with links to those folders.
set(DUDI_LAYERS platform core product install remove app ui)

# The view of `layer`: <build>/layers/<layer>/{platform,...,<layer>}.
function(dudi_layer_view layer out)
    set(view ${CMAKE_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${view})
    foreach(folder IN LISTS DUDI_LAYERS)
        if(NOT EXISTS ${view}/${folder})
            file(CREATE_LINK ${DUDI_ROOT}/${folder} ${view}/${folder} SYMBOLIC)
        endif()
        if(folder STREQUAL layer)
            break()
        endif()
    endforeach()
    set(${out} ${view} PARENT_SCOPE)
endfunction()

# dudi_layer(<layer> <sources>...): the static library dudi_<layer>.
function(dudi_layer layer)
    dudi_layer_view(${layer} view)
    add_library(dudi_${layer} STATIC ${ARGN})
    target_include_directories(dudi_${layer} PUBLIC ${view})
    list(FIND DUDI_LAYERS ${layer} rank)
    if(rank GREATER 0)
        math(EXPR below "${rank} - 1")
        list(GET DUDI_LAYERS ${below} lower)
        target_link_libraries(dudi_${layer} PUBLIC dudi_${lower})
    endif()
endfunction()

# What each layer compiles, whichever the build; the bindings and the user
# interface's windows are added by the build that has them.
file(GLOB DUDI_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${DUDI_ROOT}/platform/*.cpp ${DUDI_ROOT}/platform/rules/*.cpp ${DUDI_ROOT}/platform/plan/*.cpp)
foreach(layer core product install remove app)
    string(TOUPPER ${layer} name)
    file(GLOB DUDI_${name}_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/${layer}/*.cpp)
endforeach()
file(GLOB DUDI_UI_PURE_SOURCES CONFIGURE_DEPENDS ${DUDI_ROOT}/ui/geometry/*.cpp)
