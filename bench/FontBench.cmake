# FreeType renders the glyph sets and is the rendering peer; stb_rect_pack
# (skyline) is the packing peer. The DejaVu fonts are the corpus.
find_package(Freetype QUIET)
if(NOT FREETYPE_FOUND OR NOT EXISTS /usr/include/stb/stb_rect_pack.h
   OR NOT EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
    message(STATUS "FontBench is not built (FreeType, stb_rect_pack or the DejaVu fonts missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Image Freetype::Freetype)
set(BENCH_INCLUDES /usr/include/stb)
