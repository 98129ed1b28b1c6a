# The web editor and its native bridge. The native functions list their own sources.
target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SinglePageBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResourceProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PageEvents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoadFailureAdvice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WebKitLibraries.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/natives/sources.cmake OPTIONAL)

# The page we ship, zipped reproducibly (fixed times, sorted entries) with JUCE's own bridge module,
# into "Assets" beside the plug-in's module in the bundle.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE VARO_PAGE_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/page/*")
set(VARO_JUCE_JS_DIR "${VARO_JUCE_DIR}/modules/juce_gui_extra/native/javascript")
set(VARO_PAGE_ZIP "${CMAKE_BINARY_DIR}/editor/varo-gui-0.2.0.zip" CACHE INTERNAL "The packaged page")
add_custom_command(OUTPUT "${VARO_PAGE_ZIP}"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/pack_page.py"
            --page "${CMAKE_CURRENT_LIST_DIR}/page" --juce-js "${VARO_JUCE_JS_DIR}" --out "${VARO_PAGE_ZIP}"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/pack_page.py" ${VARO_PAGE_FILES}
            "${VARO_JUCE_JS_DIR}/index.js" "${VARO_JUCE_JS_DIR}/check_native_interop.js"
    COMMENT "Packing the page into varo-gui-0.2.0.zip"
    VERBATIM)
add_custom_target(VaroPro_Page ALL
    COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:VaroPro_VST3>/Assets"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${VARO_PAGE_ZIP}" "$<TARGET_FILE_DIR:VaroPro_VST3>/Assets/varo-gui-0.2.0.zip"
    DEPENDS "${VARO_PAGE_ZIP}"
    VERBATIM)
add_dependencies(VaroPro_Page VaroPro_VST3)

# Copies the packaged page into "Assets" beside an executable that links the core, which then finds
# it the way the plug-in finds it beside its module. A target of its own, run on every build: a
# change to the page alone relinks nothing, yet must reach the executables that show it.
function(varo_assets_beside target)
    add_custom_target(${target}_page ALL
        COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:${target}>/Assets"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${VARO_PAGE_ZIP}" "$<TARGET_FILE_DIR:${target}>/Assets/varo-gui-0.2.0.zip"
        VERBATIM)
    add_dependencies(${target}_page VaroPro_Page)
    add_dependencies(${target} ${target}_page)
endfunction()
