set(VARO_CRASH_REPORT_URL "" CACHE STRING
    "Default base address of the crash-report service (https; the environment variable VARO_CRASH_REPORT_URL overrides it). Empty keeps reports on disk.")

target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CrashReporter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CrashReportText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UploadWorker.cpp)

set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CrashReporter.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "VARO_CRASH_REPORT_URL_DEFAULT=\"${VARO_CRASH_REPORT_URL}\"")
