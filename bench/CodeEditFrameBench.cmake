# No peer: the bench prints how the frame's cost grows with the document.
set(BENCH_LIBS Gui)
