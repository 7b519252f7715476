# Read by cpack before it makes each package. Stripping writes the time into
# each program's header, so the installer's and the zip's copies of one file
# would differ; with one fixed time (the last commit's) they are the same file.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VESK_SOURCE_DATE_EPOCH}")
endif()
