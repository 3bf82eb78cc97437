# Thin front end over CMake. `make demo` builds and runs the tools on examples/; `make check`
# builds and runs every test; `make check-sanitize` does the same under ASan and UBSan;
# `make check-thread` runs the tests of the threads (the split packers, the pipeline) under
# ThreadSanitizer.
# `make windows` cross-builds the Windows programs and their zip with MinGW-w64;
# `make check-windows` runs the Windows tests under Wine.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_THREAD ?= build-thread
BUILD_WINDOWS ?= build-windows
WINDOWS_ZIP = $(BUILD_WINDOWS)/mes-tools-windows.zip
WINDOWS_PROGRAMS = mescomp2 mescomp mesexpand
MINGW = x86_64-w64-mingw32
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo check check-sanitize check-thread bench bench-batch install clean format windows \
  check-windows

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash examples/demo.sh $(BUILD)/bin

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L slow

$(BUILD_SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMES_SANITIZE=ON -DMES_BUILD_BENCH=OFF

check-sanitize: $(BUILD_SANITIZE)/CMakeCache.txt
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS) -LE slow

$(BUILD_THREAD)/CMakeCache.txt:
	cmake -S . -B $(BUILD_THREAD) -DCMAKE_BUILD_TYPE=Debug -DMES_SANITIZE_THREAD=ON -DMES_BUILD_BENCH=OFF

check-thread: $(BUILD_THREAD)/CMakeCache.txt
	cmake --build $(BUILD_THREAD) -j $(JOBS) --target split_packer_test pipeline_test cli_test \
	  mescomp2 mescomp mesexpand
	$(BUILD_THREAD)/bin/split_packer_test
	$(BUILD_THREAD)/bin/pipeline_test
	# The programs themselves on every processor: a report of the sanitizer on standard error fails
	# the case.
	$(BUILD_THREAD)/bin/cli_test --gtest_filter='Cli.RunsOnEvery*:Cli.FileThat*:Cli.FirstGenerationStreamsOfEvery*'

bench: build
	bash bench/run.sh $(BUILD)/bin

bench-batch: build
	bash bench/batch.sh $(BUILD)/bin

$(BUILD_WINDOWS)/CMakeCache.txt:
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release

# The three programs, statically linked, and the library (mes.dll, its import library mes.lib
# and mes.h, with the Python package mes/ and the C# binding Mes.cs), and a zip of them (stripped) with the README. Each
# stripped program must keep its resources (version information, manifest) byte for byte.
windows: $(BUILD_WINDOWS)/CMakeCache.txt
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
	cp README.md $(BUILD_WINDOWS)/zip/mes-tools/README.md
	cd $(BUILD_WINDOWS)/zip && cmake -E tar cf ../mes-tools-windows.zip --format=zip mes-tools
	@echo "Built $(WINDOWS_ZIP)"

# Unit tests cross-built and run under Wine, then the CLI tests against the .exe files.
check-windows: build windows
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)
	bash tests/wine-check.sh $(BUILD) $(BUILD_WINDOWS) $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_THREAD) $(BUILD_WINDOWS)
