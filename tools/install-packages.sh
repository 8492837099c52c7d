#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Only missing packages are installed; the package lists are refreshed once,
# and only when something is missing.
set -euo pipefail

packages=(
    # build
    g++
    cmake
    ninja-build
    ccache
    pkg-config
    # tests and their oracles
    libgtest-dev
    libgmock-dev
    python3
    python3-numpy
    zlib1g-dev
    openssl
    qhull-bin
    zip
    python3-pil
    libpng-dev
    pngcheck
    imagemagick
    sox
    libasound2-dev
    # the JIT encoder's disassemblers
    binutils
    python3-capstone
    # OpenGL tests: Mesa's software renderer under a virtual X server, with
    # glxinfo as the oracle of the extension lists
    xvfb
    xauth
    mesa-utils
    libgl-dev
    libx11-dev
    # X11 application tests: XTest input, and xclip as the clipboard peer
    libxtst-dev
    xclip
    # Lintrel's window test: xdotool types into the running program
    xdotool
    # GUI shader texts checked by an offline compiler
    glslang-tools
    # font oracles: fontTools and FreeType over the DejaVu fonts
    python3-fonttools
    fonts-dejavu-core
    libfreetype-dev
    # `make fuzz`: clang with libFuzzer
    clang
    # benchmarks and their peers
    libbenchmark-dev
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
    opus-tools
    vorbis-tools
    flac
    espeak-ng
    extremetuxracer-data
    frozen-bubble-data
    # frame loop benchmark peer
    libglfw3-dev
    # code editor replace-all benchmark peer (Qt's offscreen platform)
    libqscintilla2-qt5-dev
    # tracker music: libopenmpt and libxmp as oracles and benchmark peers,
    # real MOD and XM modules (GPL-3+) as fixtures
    libopenmpt-dev
    openmpt123
    libxmp-dev
    tecnoballz-data
    powermanga-data
    # text drawing and GUI benchmark peers: Dear ImGui (its OpenGL 3 back end is
    # built from the package's example sources) and FTGL
    libimgui-dev
    libftgl-dev
    # code editor benchmark peer: QScintilla on Qt's offscreen platform
    libqscintilla2-qt5-dev
    # map and OBJ importers: scipy's half-space intersection for brush
    # volumes, assimp and tinyobjloader reading the same OBJ files, cjpeg
    # writing the JPEG texture probes
    python3-scipy
    libassimp-dev
    python3-tinyobjloader
    libtinyobjloader-dev
    libjpeg-turbo-progs
    # reverb benchmark peer: zita-convolver's partitioned convolution
    libzita-convolver-dev
    # navigation route benchmark and comparison peer: Recast builds the
    # meshes, Detour answers the same route queries
    librecast-dev
    # oriented box benchmark peer: CGAL's optimal bounding box, which needs Eigen
    libeigen3-dev
    # the map reader's seeded mutations under clang: the sanitizer runtimes
    libclang-rt-14-dev
    # the map exports' OBJ files are opened by assimp's command-line reader
    assimp-utils
    # the navigation mesh comparison with Recast: walkable area as the union
    # of both meshes' projected triangles
    python3-shapely
    # the FBX reader beside assimp on scenes written by Blender's own exporter
    blender
)

# `make test-real-maps` asks for the game data whose .map sources it reads
# (GPL-2+, large): never part of `make test`.
if [ "${1:-}" = "real-maps" ]; then
    packages+=(nexuiz-data)
fi

missing=()
for p in "${packages[@]}"; do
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
