# The two set-up commands: `make demo` builds VESKA and runs it on the bundled
# sample flight; `make test` builds everything and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
PREFIX ?= /usr/local

.PHONY: all build configure demo test bench install clean

all: build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target veska veska-simflight
	@mkdir -p out/demo
	@cd out/demo && $(CURDIR)/$(BUILD)/tools/simflight/veska-simflight --out . --preset sample >/dev/null
	cd out/demo && $(CURDIR)/$(BUILD)/veska < sample.ctl
	@echo
	@echo "Outputs of the sample flight are in out/demo/: sample.pts (points), sample.cen (scan centres),"
	@echo "test.out and test_pcorr.out (diagnostics)."

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Simulates the benchmark lines of 20 million measurements once, then times veska on a
# matrix of configurations beside the floor kernel; BENCH_QUICK=1 runs a subset,
# BENCH_ROWS="name ..." the named rows; see bench/run.sh.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target veska veska-simflight veska-floor-kernel veska-run-timed \
	  veska-grid veska-decode-points veska-bin-points
	BUILD=$(BUILD) bash bench/run.sh

# Installs veska, the companion tools, the man page and the documentation under PREFIX,
# building only the installed programs (not the tests).
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target veska_programs
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) build-asan out
