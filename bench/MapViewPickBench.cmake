# The map views' clicks on generated maps, without a window: the picks
# touch no device.
set(BENCH_LIBS EditorApp engine Render Platform Image)
