# Color ZELK: the two commands are `make run` and `make test`.
SHELL := /bin/bash
JOBS  ?= 2
CMAKE_GEN := -G Ninja

.PHONY: all deps run package test test-unit test-oracle test-concurrency test-windows test-e2e test-ui test-fuzz fuzz bench format build-release windows windows-package clean

all: build-release

deps:
	@scripts/install-deps

build/release/build.ninja: | deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_APP=ON

build-release: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# Builds the app and starts it on this display (or a short headless demonstration without one).
run: deps build-release
	@scripts/run

# The Debian package of the release build, by CPack: build/color-zelk_<version>_amd64.deb.
package: deps build-release
	cpack --config build/release/CPackConfig.cmake -B build/release \
	  -D CPACK_OUTPUT_FILE_PREFIX=$(CURDIR)/build

# Builds and runs every test: core and library under ASan+UBSan, every OKLCH code against an
# independent implementation, the concurrency tests under
# TSan, the Windows build of both under Wine, the fuzz targets briefly, the page in headless
# Chromium, the real app under Xvfb and its Debian package.
test: deps
	@$(MAKE) --no-print-directory test-unit
	@$(MAKE) --no-print-directory test-oracle
	@$(MAKE) --no-print-directory test-concurrency
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-ui
	@$(MAKE) --no-print-directory test-e2e
	@echo "make test: all suites passed"

test-unit:
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZER=address -DZELK_BUILD_APP=OFF
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan -L 'unit|account' --output-on-failure -j $(JOBS)

# The colour codes of all 16,777,216 colours against an independent implementation, in the
# optimised build.
test-oracle: build-release
	ctest --test-dir build/release -L oracle --output-on-failure

test-concurrency:
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZER=thread -DZELK_BUILD_APP=OFF
	cmake --build build/tsan -j $(JOBS) --target concurrency_tests account_tests
	ctest --test-dir build/tsan -L 'concurrency|account' --output-on-failure -j $(JOBS)

# The core, the account library and their tests cross-built for Windows (mingw-w64), and the
# tests run under Wine, without a display.
windows: deps
	cmake -S . -B build/windows $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/windows -j $(JOBS)

# The Windows installer as it ships, build/windows-release/color-zelk-<version>-x64.msi (per
# user, no elevation): the program built optimised (-O2) and stripped. Only the program and the
# package are built there; the tests keep the Debug build of `make windows`, whose own MSI the
# installer test installs.
windows-package: deps
	cmake -S . -B build/windows-release $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build/windows-release -j $(JOBS) --target windows-package

test-windows: windows
	ctest --test-dir build/windows -L windows --output-on-failure -j $(JOBS)

test-fuzz:
	@if [ -x scripts/fuzz ]; then scripts/fuzz; else echo "test-fuzz: no fuzz targets yet"; fi

# Every fuzz target for FUZZ_SECONDS each (ten minutes unless told), then each one's executions
# and findings.
fuzz: deps
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),600) scripts/fuzz

test-ui:
	@if [ -f tests/ui/package.json ]; then cd tests/ui && npm test; else echo "test-ui: no page tests yet"; fi

test-e2e: build-release
	ctest --test-dir build/release -L e2e --output-on-failure

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_BENCH=ON -DZELK_BUILD_APP=ON
	cmake --build build/bench -j $(JOBS)
	@if [ -x scripts/bench ]; then scripts/bench; fi

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
