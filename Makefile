# TAVRIN — top-level entry points. `make run` and `make test` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
GEN := -G Ninja
COMMON := $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_WERROR=ON
# The sanitizer and fuzz builds keep line tables only: enough for symbolized stack traces, and a
# quarter cheaper to compile than full debug information.
LINES_ONLY := -O2 -g1 -DNDEBUG
# Tests side by side: most wait on time-outs and simulated phones, not on a core. The BUSY tests of the
# full build (a real window, a browser; cmake/Tavrin.cmake) also take one of the "busy" slots, one per
# core; the sanitizer runs have none of those.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
SANITIZER_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
BUSY_SLOTS := {"version":{"major":1,"minor":0},"local":[{"busy":[{"id":"cores","slots":$(JOBS)}]}]}

.PHONY: all deps ui build program test test-main sanitize tsan fuzz run bench bench-ui clean

all: build

deps:
	@bash scripts/install-deps $(DEPS_PROFILE)

ui: deps
	@bash scripts/build-ui

build: ui
	@cmake -S . -B build $(COMMON) >/dev/null || cmake -S . -B build $(COMMON)
	@cmake --build build -j$(JOBS)

# Every test: the full build, then the sanitizer build of the core libraries,
# the ThreadSanitizer run of the concurrency tests and the time-boxed fuzzers.
test: build
	@$(MAKE) --no-print-directory test-main sanitize tsan fuzz

test-main:
	@echo '$(BUSY_SLOTS)' > build/busy-slots.json
	@cd build && ctest --output-on-failure -j$(TEST_JOBS) --resource-spec-file busy-slots.json --timeout 600

sanitize: deps
	@cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
	  -DTAVRIN_WERROR=ON -DTAVRIN_SANITIZE=ON \
	  -DTAVRIN_BUILD_SHELL=OFF -DTAVRIN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j$(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(SANITIZER_TEST_JOBS) -LE '^(ui|e2e|shell)$$' --timeout 600

tsan: deps
	@cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(LINES_ONLY)" -DTAVRIN_TSAN=ON \
	  -DTAVRIN_BUILD_SHELL=OFF -DTAVRIN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j$(JOBS) --target tsan_tests
	@# Only the concurrency test executables are built here; the others stand as *_NOT_BUILT.
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$(SANITIZER_TEST_JOBS) -E '_NOT_BUILT$$' -LE '^(ui|e2e|shell)$$' \
	  --no-tests=error --timeout 600

fuzz: deps
	@CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(LINES_ONLY)" -DTAVRIN_FUZZ=ON \
	  -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_SHELL=OFF -DTAVRIN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target fuzz_targets
	@bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS) $(JOBS)

# The program alone, without the test suites and benchmarks; with nothing changed it does no work.
program run: DEPS_PROFILE = program
program: ui
	@[[ -f build/build.ninja ]] || cmake -S . -B build $(COMMON) >/dev/null || cmake -S . -B build $(COMMON)
	@cmake --build build -j$(JOBS) --target tavrin

run: program
	@bash scripts/run

bench: ui
	@bash scripts/install-deps bench
	@cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_SHELL=OFF >/dev/null
	@cmake --build build-bench -j$(JOBS)
	@cmake --build build-bench --target run_benchmarks
	@$(MAKE) --no-print-directory bench-ui

# The front end's figures in the program's own window (records page with 1,000 records, exports of
# a 100,000-sample run, the summary page comparing two 100,000-sample runs, start-up against a bare
# page, the first history poll after a long recovery, a live sample with 100,000 held); needs the
# window shell, so it builds the program and the bare page in build/.
bench-ui: program
	@cmake -S . -B build $(COMMON) >/dev/null && cmake --build build -j$(JOBS) --target tavrin_bare_page
	@node --experimental-websocket bench/ui/records_export.mjs build/src/shell/tavrin
	@node --experimental-websocket bench/ui/summary_compare.mjs build/src/shell/tavrin
	@node --experimental-websocket bench/ui/first_poll.mjs build/src/shell/tavrin
	@node --experimental-websocket bench/ui/startup.mjs build/src/shell/tavrin build/bench/shell/tavrin_bare_page
	@node --experimental-websocket bench/ui/live_update.mjs build/src/shell/tavrin

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
