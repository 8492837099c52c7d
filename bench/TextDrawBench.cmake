# The text drawing benchmark draws on Mesa through GLX (run it under xvfb-run)
# beside Dear ImGui with its OpenGL 3 back end and FTGL's texture font. The
# Debian ImGui library carries no OpenGL 3 back end; its source ships with
# the package's examples and is built here into the peers' library, whose
# warnings are the peers' own.
set(TEXT_DRAW_IMGUI_GL3 /usr/share/doc/libimgui-dev/examples/backends/imgui_impl_opengl3.cpp)
find_library(IMGUI_LIBRARY NAMES libimgui.a imgui)
find_library(FTGL_LIBRARY NAMES ftgl)
# ImGui's font atlas build uses stb_truetype and stb_rect_pack from libstb.
find_library(STB_LIBRARY NAMES stb)
find_package(Freetype QUIET)
find_package(OpenGL QUIET)
if(NOT IMGUI_LIBRARY OR NOT FTGL_LIBRARY OR NOT STB_LIBRARY OR NOT FREETYPE_FOUND OR NOT OPENGL_FOUND
   OR NOT EXISTS ${TEXT_DRAW_IMGUI_GL3} OR NOT EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
    message(STATUS "TextDrawBench is not built (libimgui-dev, libftgl-dev, OpenGL or the DejaVu fonts missing)")
    set(BENCH_SKIP TRUE)
else()
    if(NOT TARGET TextDrawPeers)
        add_library(TextDrawPeers STATIC ${CMAKE_CURRENT_SOURCE_DIR}/TextDrawPeers.cpp ${TEXT_DRAW_IMGUI_GL3})
        target_include_directories(TextDrawPeers PRIVATE ${PROJECT_SOURCE_DIR} /usr/include/imgui
            /usr/include/imgui/backends ${FREETYPE_INCLUDE_DIRS})
        set_source_files_properties(${TEXT_DRAW_IMGUI_GL3} PROPERTIES COMPILE_OPTIONS "-w")
        target_link_libraries(TextDrawPeers PRIVATE ${IMGUI_LIBRARY} ${STB_LIBRARY} ${FTGL_LIBRARY} Freetype::Freetype
            OpenGL::GL ${CMAKE_DL_LIBS})
    endif()
    set(BENCH_LIBS Render Platform Image TextDrawPeers)
endif()
