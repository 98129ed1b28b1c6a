target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ModuleSymbols.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalHandlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalSafeFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StackTrace.cpp)
