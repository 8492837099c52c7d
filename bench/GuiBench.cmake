# Dear ImGui's core (libimgui-dev, which links stb) is the peer; our side
# runs on the GUI tests' render device without OpenGL.
find_library(IMGUI_LIBRARY imgui)
find_library(STB_LIBRARY stb)
if(NOT IMGUI_LIBRARY OR NOT STB_LIBRARY OR NOT EXISTS /usr/include/imgui/imgui.h)
    message(STATUS "GuiBench is not built (libimgui-dev missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Gui ${IMGUI_LIBRARY} ${STB_LIBRARY})
set(BENCH_INCLUDES /usr/include/imgui)
