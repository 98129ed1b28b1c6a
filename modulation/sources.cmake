target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Lfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnvelopeFollower.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StepSequencer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mseg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModulationEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModulationState.cpp)
