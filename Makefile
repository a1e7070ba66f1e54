# Moonwake: `make run` starts the engine, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CONFIG ?= config.toml
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test clean bench package fuzz

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja

# The interface first: the desktop program packs ui/dist.
build: deps $(BUILD)/build.ninja
	cd ui && npm run --silent build
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run "$(CONFIG)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd ui && npm test
	cd ui && MOONWAKE_ENGINE=$(abspath $(BUILD))/bin/moonwake-engine npm run e2e

# The Debian package, moonwake_<version>_<arch>.deb, here in the source folder.
package: build
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/moonwake_*.deb .

bench: build
	@scripts/install-deps --bench
	bench/health.sh
	bench/login.sh
	$(BUILD)/bin/bench_read_routes
	$(BUILD)/bin/bench_read_under_lock
	$(BUILD)/bin/bench_fanout
	$(BUILD)/bin/bench_export
	$(BUILD)/bin/bench_paper_matching
	$(BUILD)/bin/bench_approval_latency
	$(BUILD)/bin/bench_reconcile
	$(BUILD)/bin/bench_climatology_ingest
	$(BUILD)/bin/bench_memory
	node bench/ui_first_paint.mjs
	node bench/ui_screens.mjs
	xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD)/bin/bench_window

# libFuzzer targets (fuzz/), built with clang in their own folder; each runs FUZZ_SECONDS.
fuzz:
	@scripts/install-deps --fuzz
	fuzz/run.sh "$(FUZZ_BUILD)" "$(FUZZ_SECONDS)"

clean:
	rm -rf $(BUILD)
