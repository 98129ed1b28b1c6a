target_sources(VaroPro PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BandCascade.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EqEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Oversampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessingChain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RealFft.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpectrumAnalyser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StateMorpher.cpp)

# The analysers' transforms: FFTW (single precision, Debian's libfftw3-dev), linked statically so
# the plug-in needs nothing beyond the C library at run time. Its symbols stay inside the module:
# a host that loads FFTW itself keeps its own copy, and this one's planner lock covers all calls.
find_path(VARO_FFTW3_INCLUDE_DIR fftw3.h REQUIRED)
find_library(VARO_FFTW3F_STATIC NAMES libfftw3f.a REQUIRED)
target_include_directories(VaroPro PRIVATE "${VARO_FFTW3_INCLUDE_DIR}")
target_link_libraries(VaroPro PRIVATE "${VARO_FFTW3F_STATIC}")
if(TARGET VaroPro_VST3)
    target_link_options(VaroPro_VST3 PRIVATE "LINKER:--exclude-libs,libfftw3f.a")
endif()
