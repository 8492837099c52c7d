# The perspective map view renders generated maps on Mesa through GLX (it
# starts itself under xvfb-run when there is no X server) beside the same
# triangles drawn from one static vertex buffer per material: llvmpipe's floor.
set(BENCH_LIBS EditorApp engine Render Platform Image)
