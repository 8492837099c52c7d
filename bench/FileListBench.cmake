# GNU ls from coreutils is the file list's peer; our side runs on the GUI
# tests' render device without OpenGL.
if(NOT EXISTS /bin/ls)
    message(STATUS "FileListBench is not built (/bin/ls missing)")
    set(BENCH_SKIP TRUE)
endif()
set(BENCH_LIBS Gui)
