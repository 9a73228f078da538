# Thin front door over CMake; every target first makes sure the build's packages are present.
.PHONY: all deps demo demo-board test format-check lint bench fuzz package clean

all: deps
	cmake --preset release
	cmake --build --preset release

deps:
	@scripts/install-deps

# Debian packages build/quelt-qv-tools_<version>_<arch>.deb and its -dev companion.
package: all
	cmake --build --preset release --target package

demo: all
	scripts/demo

demo-board: all
	scripts/demo-board

# clang-tidy comes last, so its findings never hide a failing suite. It takes about 17 minutes on
# two cores (33 CPU-minutes), by the ratio of build times about 6 on CI's machine: well within
# CI's time.
test: deps format-check
	cmake --preset test
	cmake --build --preset test
	ctest --preset test
	scripts/run-clang-tidy

format-check: deps
	scripts/check-format

lint: format-check
	scripts/run-clang-tidy

bench: deps
	cmake --preset release -DQV_BUILD_BENCH=ON
	cmake --build --preset release
	scripts/run-bench build

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzz build/fuzz

clean:
	rm -rf build
