target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BandCascade.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandSetMailbox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EqEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpectrumAnalyser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StateMorpher.cpp)
