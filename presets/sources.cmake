target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PresetJson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FactoryPresets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresetManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserPresetFiles.cpp)

# The factory presets are embedded in their own resource library, so no other embedded document can
# be mistaken for a preset. The loader sorts them by file name itself.
file(GLOB varo_factory_preset_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/factory/*.json")
list(SORT varo_factory_preset_files)
juce_add_binary_data(VaroFactoryPresetData
    HEADER_NAME VaroFactoryPresetData.h
    NAMESPACE VaroFactoryPresetData
    SOURCES ${varo_factory_preset_files})
target_link_libraries(VaroPro PRIVATE VaroFactoryPresetData)
