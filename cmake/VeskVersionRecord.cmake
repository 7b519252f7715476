# The Windows version record (.rc) and program icon, generated from the version
# in the root project() so the number is written only once.
#
#   vesk_configure_version_record(<output .rc>)  writes the configured .rc
#   vesk_version_record(<target>)                 adds it to <target> (Windows only)

set(VESK_WIN_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../app/win)
get_filename_component(VESK_WIN_RESOURCE_DIR ${VESK_WIN_RESOURCE_DIR} ABSOLUTE)

function(vesk_configure_version_record output)
    # Always four parts: the record holds four 16-bit numbers.
    set(parts)
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(value "${PROJECT_VERSION_${part}}")
        if(value STREQUAL "")
            set(value 0)
        endif()
        if(value GREATER 65535)
            message(FATAL_ERROR "Version part ${part}=${value} does not fit the version record")
        endif()
        list(APPEND parts ${value})
    endforeach()
    string(REPLACE ";" "," VESK_VERSION_COMMAS "${parts}")
    string(REPLACE ";" "." VESK_VERSION_DOTS "${parts}")
    set(VESK_ICON_FILE ${VESK_WIN_RESOURCE_DIR}/vesk.ico)
    configure_file(${VESK_WIN_RESOURCE_DIR}/vesk.rc.in ${output} @ONLY)
endfunction()

function(vesk_version_record target)
    if(NOT WIN32)
        # Other systems have no version record; the program is handed the
        # same number at start instead.
        return()
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    vesk_configure_version_record(${rc})
    target_sources(${target} PRIVATE ${rc})
endfunction()
