# QScintilla (libqscintilla2-qt5-dev) on Qt's offscreen platform is the peer.
find_package(Qt5 COMPONENTS Widgets QUIET)
find_library(QSCINTILLA_LIBRARY qscintilla2_qt5)
if(NOT Qt5Widgets_FOUND OR NOT QSCINTILLA_LIBRARY)
    message(STATUS "CodeEditTextBench is not built (libqscintilla2-qt5-dev missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Gui Qt5::Widgets ${QSCINTILLA_LIBRARY})
