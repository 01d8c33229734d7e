# Shared build settings: warnings, sanitizers, the engine's floating-point rules, and the boundary checks.

add_library(kvt_warnings INTERFACE)
target_compile_options(kvt_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(KVT_WERROR)
    target_compile_options(kvt_warnings INTERFACE -Werror)
endif()

if(KVT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Every target of the project: never fast-math, never contracted multiply-adds anywhere.
add_compile_options(-fno-fast-math -ffp-contract=off)

# Fails the configure step when a target (or anything it links, transitively) pulls in Qt.
function(kvt_check_no_qt target)
    set(pending ${target})
    set(seen "")
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        if(current MATCHES "^Qt")
            message(FATAL_ERROR "${target} must not link Qt, but reaches ${current}")
        endif()
        if(TARGET ${current})
            get_target_property(libs ${current} LINK_LIBRARIES)
            get_target_property(ilibs ${current} INTERFACE_LINK_LIBRARIES)
            foreach(lib IN LISTS libs ilibs)
                if(lib AND NOT lib MATCHES "-NOTFOUND$")
                    list(APPEND pending ${lib})
                endif()
            endforeach()
        endif()
    endwhile()
endfunction()

# Library target for one source folder: include root is the repository, warnings on.
function(kvt_library name)
    cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_OBJECT)
        add_library(${name} OBJECT ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE kvt_warnings)
endfunction()

# Sources of a folder, found anew at every build so that adding a file needs no edit here.
function(kvt_glob out folder)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
    set(${out} ${found} PARENT_SCOPE)
endfunction()
