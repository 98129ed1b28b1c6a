target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CrashReporter.cpp)
