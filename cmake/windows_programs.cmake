# The Windows programs as a Windows user gets them: named as installed on Linux
# (fdlink.exe, fdlink-crccalc.exe, fdlink-setup.exe, fdlink-query.exe; the table of
# cmake/programs.cmake), each with a version resource, its icon and the application
# manifest packaging/windows/fdlink.manifest. The icons are made at build time from the
# same artwork as the Linux ones, packaging/icons/NAME.svg, in the sizes Windows shows.
enable_language(RC)

find_program(FDLINK_RSVG_CONVERT rsvg-convert)
find_program(FDLINK_ICOTOOL icotool)
if(NOT FDLINK_RSVG_CONVERT OR NOT FDLINK_ICOTOOL)
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) and icotool (icoutils) make the programs' "
                        "icons: scripts/windows/deps.sh installs them")
endif()

set(fdlink_windows_dir ${PROJECT_BINARY_DIR}/windows)
# 16 to 64 as bitmaps, 256 as PNG, as Windows' own icons have them.
set(fdlink_icon_sizes 16 20 24 32 40 48 64)
set(fdlink_icon_png_size 256)

# ICON.ico from packaging/icons/ICON.svg; the path goes to out_var.
function(fdlink_windows_icon icon out_var)
    set(svg ${PROJECT_SOURCE_DIR}/packaging/icons/${icon}.svg)
    set(dir ${fdlink_windows_dir}/icons/${icon})
    set(ico ${fdlink_windows_dir}/icons/${icon}.ico)
    set(render "")
    set(bitmaps "")
    foreach(size IN LISTS fdlink_icon_sizes fdlink_icon_png_size)
        list(APPEND render COMMAND ${FDLINK_RSVG_CONVERT} --width=${size} --height=${size}
             --keep-aspect-ratio --output=${dir}/${size}.png ${svg})
        if(NOT size EQUAL fdlink_icon_png_size)
            list(APPEND bitmaps ${dir}/${size}.png)
        endif()
    endforeach()
    add_custom_command(
        OUTPUT ${ico}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        ${render}
        COMMAND ${FDLINK_ICOTOOL} --create --output=${ico} ${bitmaps}
                --raw=${dir}/${fdlink_icon_png_size}.png
        DEPENDS ${svg}
        COMMENT "Windows icon ${icon}.ico from ${icon}.svg"
        VERBATIM)
    set(${out_var} ${ico} PARENT_SCOPE)
endfunction()

set(FDLINK_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/fdlink.manifest)
set(FDLINK_RC_COPYRIGHT "© ${FDLINK_COPYRIGHT_YEARS} ${FDLINK_VENDOR}")
set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} 0)
list(JOIN version_parts "," FDLINK_RC_VERSION_COMMAS)

set(icons "")
set(programs_json "")
foreach(pair IN LISTS fdlink_commands)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 FDLINK_RC_NAME)
    if(NOT TARGET ${target} OR NOT DEFINED fdlink_${target}_icon)
        continue() # the simulator, built for Linux only
    endif()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${FDLINK_RC_NAME})

    set(icon ${fdlink_${target}_icon})
    if(NOT DEFINED icon_${icon})
        fdlink_windows_icon(${icon} icon_${icon})
        list(APPEND icons ${icon_${icon}})
    endif()
    set(FDLINK_RC_ICON ${icon_${icon}})
    set(FDLINK_RC_FILE ${FDLINK_RC_NAME}.exe)
    set(FDLINK_RC_DESCRIPTION ${fdlink_${target}_description})
    set(rc ${fdlink_windows_dir}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # windres reports no dependencies: the resource is compiled again when its icon or
    # the manifest changes.
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
        OBJECT_DEPENDS "${icon_${icon}};${FDLINK_RC_MANIFEST}")
    add_dependencies(${target} fdlink_windows_icons)

    if(programs_json)
        string(APPEND programs_json ",\n")
    endif()
    string(APPEND programs_json "    {\"target\": \"${target}\", \"file\": \"${FDLINK_RC_FILE}\", "
        "\"path\": \"$<TARGET_FILE:${target}>\", \"description\": \"${FDLINK_RC_DESCRIPTION}\", "
        "\"icon\": \"${FDLINK_RC_ICON}\", \"svg\": \"${PROJECT_SOURCE_DIR}/packaging/icons/${icon}.svg\"}")
endforeach()
add_custom_target(fdlink_windows_icons DEPENDS ${icons})

# What the packing scripts and the resource test take from here (scripts/windows/pack.sh,
# tests/windows/resources_test.py): the version, the publisher, and each program's file,
# description and icon.
file(GENERATE OUTPUT ${fdlink_windows_dir}/programs.json CONTENT "{
  \"version\": \"${PROJECT_VERSION}\",
  \"vendor\": \"${FDLINK_VENDOR}\",
  \"copyright\": \"${FDLINK_RC_COPYRIGHT}\",
  \"icons\": \"${fdlink_windows_dir}/icons\",
  \"programs\": [
${programs_json}
  ]
}
")
