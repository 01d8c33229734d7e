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

# Fails the configure step when a source of `folder` includes a header of the project that its layer may not
# reach: each folder names the folders (or single headers, as folder/file.h) it may include besides its
# own. The layers run one way, so no folder's include climbs back up and no folder cycle can form.
function(kvt_check_includes folder)
    cmake_parse_arguments(ARG "" "" "MAY_INCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp
         ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.c)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
            string(REGEX REPLACE "/.*$" "" reached "${header}")
            if(reached STREQUAL folder OR reached IN_LIST ARG_MAY_INCLUDE OR header IN_LIST ARG_MAY_INCLUDE)
                continue()
            endif()
            file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
            message(FATAL_ERROR "${shown} includes ${header}: ${folder}/ may include only ${ARG_MAY_INCLUDE}")
        endforeach()
    endforeach()
endfunction()
