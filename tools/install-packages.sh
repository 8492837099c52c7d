#!/usr/bin/env bash
# Installs the Debian packages that a goal needs; only missing packages are
# installed, and the package lists are refreshed once, only when something is
# missing.
#
#   tools/install-packages.sh GROUP...     install the groups named
#   tools/install-packages.sh              install every group (run test bench fuzz)
#   tools/install-packages.sh --list GROUP...   print the groups' packages, one a line
#
# Groups: run (building and running the four programs: `make run`), test
# (what the tests need beyond run: `make test`), bench (what the benchmarks
# need beyond run: `make bench`), fuzz (clang with libFuzzer: `make fuzz`),
# real-maps (the game data of `make test-real-maps`). The run group holds no
# package that only the tests or the benchmarks need; tools/check-run-packages.py
# keeps it so.
set -euo pipefail

# Building the programs: compiler, CMake, Ninja, ccache, and the headers of
# what they link or load (ALSA, Xlib, GLX and the GL enumerations). Running
# them as `make run` does: Python runs the editor's start script, which finds
# the window and closes it with xdotool and reads the first frame and the
# picture with ImageMagick's import and identify; without a display it runs
# on Xvfb (xvfb-run needs xauth); libGL is loaded at run time and draws with
# Mesa.
run_packages=(
    g++
    cmake
    ninja-build
    ccache
    pkg-config
    libasound2-dev
    libx11-dev
    libgl-dev
    python3
    xdotool
    imagemagick
    xvfb
    xauth
    libglx-mesa0
    libgl1-mesa-dri
)

# What the tests need beyond the run group.
test_packages=(
    libgtest-dev
    libgmock-dev
    # oracles: Python with numpy and Pillow, zlib, openssl, qhull, zip
    python3-numpy
    python3-pil
    zlib1g-dev
    openssl
    qhull-bin
    zip
    libpng-dev
    pngcheck
    sox
    # the JIT encoder's disassemblers
    binutils
    python3-capstone
    # OpenGL tests: glxinfo as the oracle of the extension lists
    mesa-utils
    # X11 application tests: XTest input, and xclip as the clipboard peer
    libxtst-dev
    xclip
    # GUI shader texts checked by an offline compiler
    glslang-tools
    # font oracles: fontTools and FreeType over the DejaVu fonts
    python3-fonttools
    fonts-dejavu-core
    libfreetype-dev
    # Zyl's speech source
    espeak-ng
    # real PNG files of game data packages as the PNG reader's material
    extremetuxracer-data
    frozen-bubble-data
    # tracker music: libopenmpt as the module player's oracle, real MOD and
    # XM modules (GPL-3+) as fixtures
    libopenmpt-dev
    tecnoballz-data
    powermanga-data
    # map and OBJ importers: scipy's half-space intersection for brush
    # volumes, assimp and tinyobjloader reading the same OBJ files, cjpeg
    # writing the JPEG texture probes
    python3-scipy
    libassimp-dev
    python3-tinyobjloader
    libtinyobjloader-dev
    libjpeg-turbo-progs
    # navigation meshes and routes compared with Recast and Detour
    librecast-dev
    # the CSG tests' exact volumes: CGAL's Nef polyhedra
    libcgal-dev
    # the map exports' OBJ files are opened by assimp's command-line reader
    assimp-utils
    # the navigation mesh comparison with Recast: walkable area as the union
    # of both meshes' projected triangles
    python3-shapely
    # the FBX reader beside assimp on scenes written by Blender's own exporter
    blender
)

# What the benchmarks need beyond the run group: Google Benchmark and the
# peers each benchmark runs beside our code. A benchmark whose peer is
# missing drops that column.
bench_packages=(
    libbenchmark-dev
    # the script interpreter benchmark's programs come from the tests'
    # assembler, which reports through GoogleTest
    libgtest-dev
    python3-numpy
    python3-pil
    zlib1g-dev
    libpng-dev
    openssl
    zip
    libfreetype-dev
    fonts-dejavu-core
    # polygon fragmenting and triangle order benchmark peers
    libcgal-dev
    libmeshoptimizer-dev
    apitrace
    libmimalloc-dev
    libdeflate-dev
    libpcre2-dev
    libtbb-dev
    libqhull-dev
    libembree-dev
    # physics step benchmark peer
    libbullet-dev
    # rigid body benchmark peer (beside Bullet)
    libode-dev
    zopfli
    # compiled map benchmark context: parallel zlib
    pigz
    libsquish-dev
    optipng
    libsamplerate0-dev
    libopenal-dev
    libzmq3-dev
    libstb-dev
    liblua5.4-dev
    # script JIT benchmark peers, run as child programs
    luajit
    lua5.4
    # actor tick benchmark peer, linked into the benchmark
    libluajit-5.1-dev
    # audio codec peers and their material
    opus-tools
    vorbis-tools
    flac
    espeak-ng
    extremetuxracer-data
    frozen-bubble-data
    # frame loop benchmark peer
    libglfw3-dev
    # code editor benchmark peer: QScintilla on Qt's offscreen platform
    libqscintilla2-qt5-dev
    # tracker music: libopenmpt and libxmp, with real modules
    libopenmpt-dev
    openmpt123
    libxmp-dev
    tecnoballz-data
    powermanga-data
    # text drawing and GUI benchmark peers: Dear ImGui (its OpenGL 3 back end is
    # built from the package's example sources) and FTGL
    libimgui-dev
    libftgl-dev
    # OBJ import peers
    libassimp-dev
    libtinyobjloader-dev
    # reverb benchmark peer: zita-convolver's partitioned convolution
    libzita-convolver-dev
    # navigation route benchmark peer: Recast builds the meshes, Detour
    # answers the same route queries
    librecast-dev
    # oriented box benchmark peer: CGAL's optimal bounding box, which needs Eigen
    libeigen3-dev
)

# `make fuzz` and `make fuzz-readers`: clang with libFuzzer and the
# sanitizer runtimes.
fuzz_packages=(
    clang
    libclang-rt-14-dev
)

# `make test-real-maps` asks for the game data whose .map sources it reads
# (GPL-2+, large): never part of `make test`.
real_maps_packages=(
    nexuiz-data
)

list_only=0
if [ "${1:-}" = "--list" ]; then
    list_only=1
    shift
fi
groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
    groups=(run test bench fuzz)
fi

packages=()
for group in "${groups[@]}"; do
    case "$group" in
        run) packages+=("${run_packages[@]}") ;;
        test) packages+=("${test_packages[@]}") ;;
        bench) packages+=("${bench_packages[@]}") ;;
        fuzz) packages+=("${fuzz_packages[@]}") ;;
        real-maps) packages+=("${real_maps_packages[@]}") ;;
        *) echo "install-packages.sh: unknown group \"$group\" (run, test, bench, fuzz, real-maps)" >&2; exit 2 ;;
    esac
done

if [ "$list_only" -eq 1 ]; then
    printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
    exit 0
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
