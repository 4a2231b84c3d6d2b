# The two set-up commands: `make demo` builds VESKA and runs it on the bundled
# sample flight; `make test` builds everything and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build demo test clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@mkdir -p out/demo
	@cd out/demo && $(CURDIR)/$(BUILD)/tools/simflight/veska-simflight --out . --preset sample >/dev/null
	cd out/demo && $(CURDIR)/$(BUILD)/veska < sample.ctl
	@echo
	@echo "Outputs of the sample flight are in out/demo/: sample.pts (points), sample.cen (scan centres),"
	@echo "test.out and test_pcorr.out (diagnostics)."

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan out
