# Run by cpack on the staged application folder before it makes the installer
# or the zip: a Windows package is never made without the user manual, which
# the program's Help button opens. The cross build ships the manual only when
# it is configured with VESK_HOST_MANUAL (a host build makes the PDF).
file(GLOB_RECURSE vesk_staged_manual "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/VESK软件使用说明书.pdf")
if(NOT vesk_staged_manual)
    message(FATAL_ERROR
        "No user manual (help/VESK软件使用说明书.pdf) in the application folder: "
        "the Windows packages are not made without it. Configure the cross build with "
        "-DVESK_HOST_MANUAL=<host build>/bin/help/VESK软件使用说明书.pdf, the PDF of a host build "
        "(cmake --build <host build> --target vesk_manual), or run scripts/release.sh, which does both.")
endif()
