# Thin front door over CMake; every target first makes sure the build's packages are present.
.PHONY: all deps demo demo-board test check format-check lint bench fuzz package soak clean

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

# Every suite and the format check; clang-tidy is `make lint`, which CI runs as well.
test: deps format-check
	cmake --preset test
	cmake --build --preset test
	rm -rf build/test/test-results
	ctest --preset test
	scripts/check-skips build/test/test-results

# The edit loop: builds the test tree and reruns only the suites whose inputs changed.
check: deps
	scripts/test-affected

format-check: deps
	scripts/check-format

lint: format-check
	scripts/run-clang-tidy

bench: deps
	cmake --preset release -DQV_BUILD_BENCH=ON
	cmake --build --preset release
	scripts/run-bench build

# The churn soak: the sanitizer build of the locator against 256 churning zncpsim devices on
# loopback for SOAK_MINUTES of churn, then a few minutes to settle and judge.
SOAK_MINUTES ?= 10
soak: deps
	cmake --preset test
	cmake --build --preset test --target soak_locator lanlocator zncpsim zncp_switches lanlocator_locales
	QV_SOURCE_DIR=$(CURDIR) QV_BIN_DIR=$(CURDIR)/build/test/bin build/test/bin/soak_locator --minutes $(SOAK_MINUTES)

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzz build/fuzz

clean:
	rm -rf build
