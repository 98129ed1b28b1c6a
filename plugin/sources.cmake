target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/VaroConstants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Parameters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BackendLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresetChangeAction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PluginProcessor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PluginEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SavedStateReader.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/dsp/sources.cmake OPTIONAL)
