# The web editor and its native bridge. The native functions list their own sources.
include(${CMAKE_CURRENT_LIST_DIR}/natives/sources.cmake OPTIONAL)
