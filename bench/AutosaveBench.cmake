# The autosave's main-thread work on MapMaker's generated maps, beside a
# plain memcpy of the autosave's bytes (there is no named peer).
set(BENCH_LIBS EditorApp MapScenes)
