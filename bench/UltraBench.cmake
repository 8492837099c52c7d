include(${CMAKE_CURRENT_LIST_DIR}/Compression.cmake)
