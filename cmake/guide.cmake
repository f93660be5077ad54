# The operator's guide (docs/guide-bg.md, in Bulgarian) as a page a browser opens, made at
# build time with Debian's python3-markdown (packaging/guide.py): guide/guide.html with the
# pictures it shows, in the build folder. The Debian package installs it in
# /usr/share/doc/fdlink; the Windows installer and zip carry it in doc\ with a Start-menu
# shortcut (scripts/windows/pack.sh).

fdlink_python_with(markdown FDLINK_MARKDOWN_PYTHON)
if(NOT FDLINK_MARKDOWN_PYTHON)
    message(FATAL_ERROR "No python3 with the markdown module: scripts/deps.sh installs "
                        "python3-markdown, which makes the operator's guide")
endif()

set(FDLINK_GUIDE_DIR ${PROJECT_BINARY_DIR}/guide)
set(guide_source ${PROJECT_SOURCE_DIR}/docs/guide-bg.md)
# The pictures it shows, so that a new screenshot makes the page again.
file(STRINGS ${guide_source} guide_pictures REGEX "!\\[[^]]*\\]\\([^)]+\\.png\\)")
set(guide_depends "")
foreach(line IN LISTS guide_pictures)
    string(REGEX REPLACE ".*\\(([^)]+\\.png)\\).*" "\\1" picture "${line}")
    list(APPEND guide_depends ${PROJECT_SOURCE_DIR}/docs/${picture})
endforeach()
add_custom_command(OUTPUT ${FDLINK_GUIDE_DIR}/guide.html
    COMMAND ${FDLINK_MARKDOWN_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/guide.py ${guide_source}
            ${FDLINK_GUIDE_DIR}
    DEPENDS ${guide_source} ${PROJECT_SOURCE_DIR}/packaging/guide.py ${guide_depends}
    COMMENT "The operator's guide as a page"
    VERBATIM)
add_custom_target(guide ALL DEPENDS ${FDLINK_GUIDE_DIR}/guide.html)
if(NOT WIN32)
    install(DIRECTORY ${FDLINK_GUIDE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fdlink)
endif()
