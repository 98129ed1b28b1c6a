# The page's native functions: the table in registration order, one file per group of natives,
# the shared argument readers and the outlets to the desktop and the crash reporter.
target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/NativeFunctions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NativeArguments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NativeOutlets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GeneralNatives.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditNatives.cpp
    ${CMAKE_CURRENT_LIST_DIR}/History.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModulatorNatives.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SequencerNatives.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModulatorListing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserPresetNatives.cpp)
