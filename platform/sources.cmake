target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/UserFolders.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/crash/sources.cmake OPTIONAL)
