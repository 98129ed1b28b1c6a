target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FileInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeptText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Trash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Utf8.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/crash/sources.cmake OPTIONAL)
