# The code editor's replace-all beside QScintilla (libqscintilla2-qt5-dev) on
# Qt's offscreen platform. Qt's headers need position-independent code, so
# the peer is a library of its own built with it.
find_package(Qt5 QUIET COMPONENTS Core Gui Widgets)
find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt5)
if(NOT Qt5_FOUND OR NOT QSCINTILLA_LIBRARY)
    message(STATUS "CodeReplaceBench is not built (libqscintilla2-qt5-dev missing)")
    set(BENCH_SKIP TRUE)
else()
    if(NOT TARGET CodeReplacePeer)
        add_library(CodeReplacePeer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/CodeReplacePeer.cpp)
        set_target_properties(CodeReplacePeer PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_include_directories(CodeReplacePeer PRIVATE ${PROJECT_SOURCE_DIR})
        target_link_libraries(CodeReplacePeer PRIVATE ${QSCINTILLA_LIBRARY} Qt5::Widgets Qt5::Gui Qt5::Core)
    endif()
    set(BENCH_LIBS Gui CodeReplacePeer)
endif()
