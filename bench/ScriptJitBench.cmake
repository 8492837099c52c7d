# The script JIT benchmark runs LuaJIT and Lua 5.4 as child programs, so it
# links no Lua; our programs are Orlim sources that the script compiler
# compiles at start.
set(BENCH_LIBS script)
