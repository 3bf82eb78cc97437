# Thin front end over CMake. `make demo` builds and runs the tools on examples/; `make check`
# builds and runs every test; `make check-sanitize` does the same under ASan and UBSan.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo check check-sanitize bench bench-batch install clean format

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

bench: build
	bash bench/run.sh $(BUILD)/bin

bench-batch: build
	bash bench/batch.sh $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
