# Run by cpack on the staged application folder before it makes the installer:
# hands the installer template the folder's files, so that the installer and
# the uninstaller check every file they write or remove for a program holding
# it, and the uninstaller keeps its entry while any of them is left. CPack
# makes the template's File and Delete lines from this same folder, so a file
# added to the package is checked with no change anywhere else.
#
# Sets CPACK_NSIS_VESK_PACKAGED_FILES: one line per file,
#   !insertmacro ${MACRO} "help\VESK软件使用说明书.pdf"
# the body of the template's VeskForEachPackagedFile macro.
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
    return()
endif()

# A component install stages each component in a folder of its own, and the
# installer puts their contents together into one.
set(vesk_staged_roots)
if(CPACK_COMPONENTS_ALL)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        list(APPEND vesk_staged_roots "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    endforeach()
else()
    set(vesk_staged_roots "${CPACK_TEMPORARY_DIRECTORY}")
endif()

set(vesk_packaged_files "")
foreach(root IN LISTS vesk_staged_roots)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
    foreach(file IN LISTS files)
        # A Windows path inside an NSIS string: "\" between names, "$" doubled.
        string(REPLACE "/" "\\" file "${file}")
        string(REPLACE "$" "$$" file "${file}")
        string(APPEND vesk_packaged_files "  !insertmacro \${MACRO} \"${file}\"\n")
    endforeach()
endforeach()
if(vesk_packaged_files STREQUAL "")
    message(FATAL_ERROR "No files staged in ${CPACK_TEMPORARY_DIRECTORY}: the installer would check none")
endif()
set(CPACK_NSIS_VESK_PACKAGED_FILES "${vesk_packaged_files}")
