# The render device benchmark draws on Mesa through GLX: it needs an X server
# (run it under xvfb-run) and links the platform library for the context.
set(BENCH_LIBS Render Platform Image)
