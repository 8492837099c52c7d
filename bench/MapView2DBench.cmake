# The 2D map view renders generated maps on Mesa through GLX (it starts
# itself under xvfb-run when there is no X server) beside the same edges
# drawn from one static vertex buffer by one draw call: llvmpipe's floor.
set(BENCH_LIBS EditorApp engine Render Platform Image)
