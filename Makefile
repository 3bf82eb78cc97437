# Thin front end over CMake. `make`, `make demo` and `make install` build the programs and the
# library alone (CMake, a C++20 compiler and make are all they need); `make demo` runs the tools
# on examples/. `make check` turns the tests on in the same build folder (MES_BUILD_TESTS; they
# need GoogleTest) and runs them all, the randomised slow checks for MES_SLOW_SECONDS each (5 by
# default, 60 in CI); `make bench` turns the benchmarks on (MES_BUILD_BENCH; Google Benchmark and
# zlib), and `make check MES_BUILD_BENCH=ON` builds them beside the tests. CMAKE_OPTIONS goes to
# every configuration (CI gives -DMES_WERROR=ON).
# `make check-sanitize` runs the tests under ASan and UBSan;
# `make check-thread` runs the tests of the threads (the split packers, the packers over them, the
# pipeline) under ThreadSanitizer.
# `make windows` cross-builds the Windows programs and their zip with MinGW-w64;
# `make check-windows` runs the Windows tests under Wine.
# `make web` builds the JavaScript module and the page with emscripten into build-web/mes-tools/;
# `make check-web` tests them under Node and in headless Chromium.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_THREAD ?= build-thread
BUILD_WINDOWS ?= build-windows
BUILD_WEB ?= build-web
WINDOWS_ZIP = $(BUILD_WINDOWS)/mes-tools-windows.zip
WINDOWS_PROGRAMS = mescomp2 mescomp mesexpand
MINGW = x86_64-w64-mingw32
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_OPTIONS ?=
MES_BUILD_BENCH ?= OFF
MES_SLOW_SECONDS ?= 5
export MES_SLOW_SECONDS
# No "Entering directory" lines from the makes that CMake runs.
MAKEFLAGS += --no-print-directory

.PHONY: all build build-tests build-bench demo check check-sanitize check-thread bench bench-batch \
  install clean format windows check-windows web check-web bench-web

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DMES_BUILD_TESTS=OFF -DMES_BUILD_BENCH=$(MES_BUILD_BENCH) $(CMAKE_OPTIONS)

# CMAKE_OPTIONS reach a build folder that is already configured too.
options = $(if $(strip $(CMAKE_OPTIONS)),cmake -S . -B $(1) $(CMAKE_OPTIONS) >/dev/null)

build: $(BUILD)/CMakeCache.txt
	@$(call options,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target mes_programs

# Turns options on in the build folder's cache (configuring anew only where one is off).
enable = for option in $(1); do grep -q "^$$option:BOOL=ON$$" $(BUILD)/CMakeCache.txt || \
  cmake -S . -B $(BUILD) -D$$option=ON || exit 1; done

build-tests: $(BUILD)/CMakeCache.txt
	@$(call options,$(BUILD))
	@$(call enable,MES_BUILD_TESTS $(if $(filter ON,$(MES_BUILD_BENCH)),MES_BUILD_BENCH))
	cmake --build $(BUILD) -j $(JOBS)

build-bench: $(BUILD)/CMakeCache.txt
	@$(call options,$(BUILD))
	@$(call enable,MES_BUILD_BENCH)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)/bin

check: build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow
	@cp $(BUILD)/Testing/Temporary/LastTest.log $(BUILD)/Testing/Temporary/LastTest-unit.log
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L slow
	@bash tests/skipped.sh $(BUILD)/Testing/Temporary/LastTest-unit.log \
	  $(BUILD)/Testing/Temporary/LastTest.log

$(BUILD_SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMES_SANITIZE=ON -DMES_BUILD_BENCH=OFF \
	  $(CMAKE_OPTIONS)

check-sanitize: $(BUILD_SANITIZE)/CMakeCache.txt
	@$(call options,$(BUILD_SANITIZE))
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS) -LE slow

$(BUILD_THREAD)/CMakeCache.txt:
	cmake -S . -B $(BUILD_THREAD) -DCMAKE_BUILD_TYPE=Debug -DMES_SANITIZE_THREAD=ON -DMES_BUILD_BENCH=OFF \
	  $(CMAKE_OPTIONS)

check-thread: $(BUILD_THREAD)/CMakeCache.txt
	@$(call options,$(BUILD_THREAD))
	cmake --build $(BUILD_THREAD) -j $(JOBS) --target split_packer_test packer_test pipeline_test \
	  cli_threads_test cli_room_test cli_order_test mescomp2 mescomp mesexpand
	$(BUILD_THREAD)/bin/split_packer_test
	$(BUILD_THREAD)/bin/packer_test
	$(BUILD_THREAD)/bin/pipeline_test
	# The programs themselves on every processor: a report of the sanitizer on standard error fails
	# the case.
	$(BUILD_THREAD)/bin/cli_threads_test --gtest_filter='Cli.RunsOnEvery*:Cli.RerunsOnEvery*:Cli.FileThat*:Cli.FirstGenerationStreamsOfEvery*'
	# Files tried again at their turns (a full disk, few open files) and each folder's ring.
	$(BUILD_THREAD)/bin/cli_room_test
	$(BUILD_THREAD)/bin/cli_order_test

bench: build-bench
	bash bench/run.sh $(BUILD)/bin

bench-batch: build-bench
	bash bench/batch.sh $(BUILD)/bin

$(BUILD_WINDOWS)/CMakeCache.txt:
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS)

# The three programs, statically linked, and the library (mes.dll, its import library mes.lib
# and mes.h, with the Python package mes/ and the C# binding Mes.cs), and a zip of them (stripped)
# with the README and docs/ (the manual pages stay out: Windows has no man). Each stripped program
# and mes.dll must keep their resources (version information, manifest) byte for byte.
windows: $(BUILD_WINDOWS)/CMakeCache.txt
	@$(call options,$(BUILD_WINDOWS))
	cmake --build $(BUILD_WINDOWS) -j $(JOBS) --target $(WINDOWS_PROGRAMS) mes_shared
	rm -rf $(BUILD_WINDOWS)/zip $(WINDOWS_ZIP)
	mkdir -p $(BUILD_WINDOWS)/zip/mes-tools
	for p in $(WINDOWS_PROGRAMS); do \
	  built=$(BUILD_WINDOWS)/bin/$$p.exe stripped=$(BUILD_WINDOWS)/zip/mes-tools/$$p.exe; \
	  $(MINGW)-strip -o $$stripped $$built \
	  && $(MINGW)-objcopy -O binary -j .rsrc $$built $(BUILD_WINDOWS)/zip/$$p.rsrc \
	  && $(MINGW)-objcopy -O binary -j .rsrc $$stripped $(BUILD_WINDOWS)/zip/$$p.stripped.rsrc \
	  && test -s $(BUILD_WINDOWS)/zip/$$p.rsrc \
	  && cmp $(BUILD_WINDOWS)/zip/$$p.rsrc $(BUILD_WINDOWS)/zip/$$p.stripped.rsrc \
	  || { echo "$$stripped: resources missing or changed" >&2; exit 1; }; done
	$(MINGW)-strip --strip-unneeded -o $(BUILD_WINDOWS)/zip/mes-tools/mes.dll $(BUILD_WINDOWS)/bin/mes.dll
	$(MINGW)-objcopy -O binary -j .rsrc $(BUILD_WINDOWS)/bin/mes.dll $(BUILD_WINDOWS)/zip/mes.rsrc
	$(MINGW)-objcopy -O binary -j .rsrc $(BUILD_WINDOWS)/zip/mes-tools/mes.dll \
	  $(BUILD_WINDOWS)/zip/mes.stripped.rsrc
	test -s $(BUILD_WINDOWS)/zip/mes.rsrc && cmp $(BUILD_WINDOWS)/zip/mes.rsrc $(BUILD_WINDOWS)/zip/mes.stripped.rsrc
	cp $(BUILD_WINDOWS)/lib/mes.lib src/lib/include/mes.h csharp/Mes.cs $(BUILD_WINDOWS)/zip/mes-tools/
	mkdir -p $(BUILD_WINDOWS)/zip/mes-tools/mes
	cp python/mes/__init__.py python/mes/py.typed $(BUILD_WINDOWS)/zip/mes-tools/mes/
	mkdir -p $(BUILD_WINDOWS)/zip/mes-tools/docs
	cp README.md $(BUILD_WINDOWS)/zip/mes-tools/README.md
	cp docs/*.md $(BUILD_WINDOWS)/zip/mes-tools/docs/
	cd $(BUILD_WINDOWS)/zip && cmake -E tar cf ../mes-tools-windows.zip --format=zip mes-tools
	@echo "Built $(WINDOWS_ZIP)"

# Unit tests cross-built and run under Wine, then the CLI tests against the .exe files.
check-windows: build-tests windows
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)
	bash tests/wine-check.sh $(BUILD) $(BUILD_WINDOWS) $(JOBS)

# The library as WebAssembly (emcmake over this project's CMake, so the sources are the library's
# own list), then the folder of the module and the page. The compiler's JavaScript steps run under
# the machine's Node, which finds Debian's acorn only through NODE_PATH.
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs

$(BUILD_WEB)/cmake/CMakeCache.txt:
	$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(BUILD_WEB)/cmake -Wno-dev -DCMAKE_BUILD_TYPE=Release \
	  -DMES_BUILD_TESTS=OFF -DMES_BUILD_BENCH=OFF $(CMAKE_OPTIONS)

web: $(BUILD_WEB)/cmake/CMakeCache.txt
	@$(call options,$(BUILD_WEB)/cmake)
	$(EMSCRIPTEN_ENV) cmake --build $(BUILD_WEB)/cmake -j $(JOBS) --target mes_wasm
	node src/web/build.mjs $(BUILD_WEB)/cmake/bin/mes.wasm $(BUILD_WEB)/mes-tools

# The module's tests under node --test (against the native programs of build/ on the
# differential corpora, which web_corpora writes), then the page in Debian's Chromium through
# puppeteer-core (installed from the npm registry into $(BUILD_WEB)/test-deps); the page's
# screenshots land in $(BUILD_WEB)/screenshots.
$(BUILD_WEB)/test-deps/node_modules/puppeteer-core/package.json: tests/web/package.json tests/web/package-lock.json
	mkdir -p $(BUILD_WEB)/test-deps
	cp tests/web/package.json tests/web/package-lock.json $(BUILD_WEB)/test-deps/
	cd $(BUILD_WEB)/test-deps && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
	touch $@

check-web: build-tests web $(BUILD_WEB)/test-deps/node_modules/puppeteer-core/package.json
	MES_WEB_DIR=$(BUILD_WEB)/mes-tools MES_BIN=$(BUILD)/bin MES_WEB_WORK=$(BUILD_WEB)/work \
	  MES_WEB_DEPS=$(BUILD_WEB)/test-deps MES_WEB_SCREENSHOTS=$(BUILD_WEB)/screenshots \
	  node --test tests/web/*.test.mjs

# The module against the native library on the same data, and the page over 1,000 scripts.
bench-web: build-bench web $(BUILD_WEB)/test-deps/node_modules/puppeteer-core/package.json
	MES_WEB_DIR=$(BUILD_WEB)/mes-tools MES_BIN=$(BUILD)/bin MES_WEB_WORK=$(BUILD_WEB)/work \
	  MES_WEB_DEPS=$(BUILD_WEB)/test-deps node bench/web_speed.mjs

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_THREAD) $(BUILD_WINDOWS) $(BUILD_WEB)
