# Quick start: `make run` and `make test` install what is missing, build and run.
# `make run` installs and builds only what the four programs need; `make test`
# adds the tests' packages and builds everything; `make bench` the benchmarks'.
BUILD    ?= build
TYPE     ?= RelWithDebInfo
WERROR   ?= OFF
SANITIZE ?= OFF
JOBS     ?= $(shell nproc)

CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DWERROR=$(WERROR) -DSANITIZE=$(SANITIZE)

# The programs `make run` builds, with what they link.
PROGRAMS = Zembra2 Lintrel Crestle Zyl

.PHONY: all deps configure build test run programs programs-configure bench sanitize clean fbx-fixtures fuzz \
	fuzz-configure fuzz-readers test-real-maps

all: build

# Every package of every goal.
deps:
	@tools/install-packages.sh

# The tests and the benchmarks found beside the programs (as before the
# switches): the full build that `make test` runs.
configure:
	@tools/install-packages.sh run test
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DBUILD_TESTING=ON -DBUILD_BENCHMARKS=ON > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Tests write their scratch files into a folder of the build that each run
# empties first, so that files a test leaves behind never pile up.
test: build
	@rm -rf $(BUILD)/test-tmp && mkdir -p $(BUILD)/test-tmp
	@cd $(BUILD) && TMPDIR=$(abspath $(BUILD))/test-tmp ctest --output-on-failure -j $(JOBS)

# A new build folder is configured without the tests and the benchmarks; one
# that has them keeps them (a later `make test` then has nothing to set up
# again).
programs-configure:
	@tools/install-packages.sh run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
		cmake -S . -B $(BUILD) $(CMAKE_ARGS) > /dev/null; \
	else \
		cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF > /dev/null; \
	fi

programs: programs-configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

run: programs
	@tools/run-main.sh $(BUILD)

# Benchmarks print each figure beside its peer and the ratio. Their build has
# no tests.
bench:
	@tools/install-packages.sh run bench
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=$(WERROR) -DSANITIZE=OFF \
		-DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON > /dev/null
	@cmake --build build-release -j $(JOBS)
	@for b in build-release/bench/*Bench; do echo "== $$b"; $$b; done

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	@$(MAKE) --no-print-directory test BUILD=build-sanitize SANITIZE=ON TYPE=Debug

clean:
	rm -rf build build-release build-sanitize

# The script editor.
run-lintrel: programs
	@$(BUILD)/Lintrel/Lintrel

# The script editor on a copy of the bundled sample script.
run-lintrel-sample: programs
	@mkdir -p $(BUILD)/run
	@cp data/lintrel/sample.script $(BUILD)/run/sample.script
	@$(BUILD)/Lintrel/Lintrel $(BUILD)/run/sample.script

# Rewrites the committed FBX scenes of the import tests from their script.
fbx-fixtures:
	@python3 tools/make-fbx-fixtures.py tests/data/fbx

# Fuzzes the FBX reader for FUZZ_SECONDS, seeded with the fixture scenes;
# inputs that crash it land in tests/data/fbx/crashes, which the tests replay.
# Needs clang with libFuzzer; `make fuzz-readers` does the same for the
# targets in fuzz/ (FUZZ_TARGETS), seeded from fuzz/corpus/<name>, each for
# FUZZ_SECONDS, with findings in build-fuzz/findings.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= MapLoad ScriptCompile FontLoad SyntaxTheme SocketFrame ModelDef SoundDef ParticleDef \
	MaterialParse ObjImport ConsoleCommand ModMount DebugRequest ScriptReload \
	QuakeMapImport PrefabPaste CmapLoad
fuzz-configure:
	@tools/install-packages.sh run test fuzz
	@command -v clang++ > /dev/null || { echo "fuzzing needs clang with libFuzzer"; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
		-DFUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > /dev/null

fuzz: fuzz-configure
	@cmake --build build-fuzz -j $(JOBS) --target FbxFuzz
	@mkdir -p build-fuzz/fbx-corpus tests/data/fbx/crashes
	@build-fuzz/tests/FbxFuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=65536 \
		-artifact_prefix=tests/data/fbx/crashes/ build-fuzz/fbx-corpus tests/data/fbx

fuzz-readers: fuzz-configure
	@cmake --build build-fuzz -j $(JOBS) --target $(addsuffix Fuzz,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t build-fuzz/findings/$$t; \
		echo "== $$t"; \
		build-fuzz/fuzz/$${t}Fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=65536 \
			-artifact_prefix=build-fuzz/findings/$$t/ build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The map reader over every .map source of a Debian game package (GPL-2+,
# large, installed only here): each file must read without error with the
# brush and patch counts of a Python parse; then each is imported into a
# headless editor map against a Python reading of the import rules; prints
# the figures.
REAL_MAPS_PK3 = /usr/share/games/nexuiz/data/data.pk3
test-real-maps: configure
	@tools/install-packages.sh real-maps
	@cmake --build $(BUILD) -j $(JOBS) --target ImportTests
	@rm -rf $(BUILD)/real-maps
	@python3 tests/Import/qmap_count.py extract $(REAL_MAPS_PK3) $(BUILD)/real-maps
	@QMAP_REAL_MAPS_DIR=$(abspath $(BUILD))/real-maps $(BUILD)/tests/ImportTests --gtest_filter='QMapRealMaps.*'
	@cmake --build $(BUILD) -j $(JOBS) --target BrushBuildersTests
	@QMAP_REAL_MAPS_DIR=$(abspath $(BUILD))/real-maps $(BUILD)/tests/BrushBuildersTests --gtest_filter='*RealMaps*'
