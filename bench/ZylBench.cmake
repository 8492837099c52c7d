# The Zyl benchmark runs every codec as a program, Zyl's own command-line
# tool beside its peers: Opus (opus-tools), Vorbis (vorbis-tools), FLAC, and
# espeak-ng for the speech clip. A missing one leaves its columns empty.
set(BENCH_LIBS Audio)
list(APPEND BENCH_DEFINITIONS ZYL_PROGRAM="$<TARGET_FILE:Zyl>")
foreach(tool oggdec oggenc opusenc opusdec flac espeak-ng)
    string(TOUPPER ${tool} variable)
    string(REPLACE "-" "_" variable ${variable})
    find_program(ZYL_PEER_${variable} ${tool})
    if(ZYL_PEER_${variable})
        list(APPEND BENCH_DEFINITIONS PEER_${variable}="${ZYL_PEER_${variable}}")
    endif()
endforeach()
