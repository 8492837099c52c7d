# The script canvas draws a HUD frame on Mesa through GLX (run it under
# xvfb-run) beside the same frame recorded straight into the command buffer
# and through the font; both sides are the engine's own code.
set(BENCH_LIBS engine Render Platform Image)
