# The compiler's peers are programs: luac5.4 (Debian lua5.4) and python3,
# run as child processes; nothing extra is linked.
set(BENCH_LIBS script)
