# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing, configure and build first.
BUILD    ?= build
SANITIZE ?=
JOBS     ?= $(shell nproc)
CMAKE_ARGS ?=

ifneq ($(SANITIZE),)
BUILD := $(BUILD)-$(SANITIZE)
CMAKE_ARGS += -DTARNVIK_SANITIZE=$(SANITIZE)
endif

.PHONY: deps configure build run test bench clean

deps:
	@scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/bin/tarnvik

test: build
	@scripts/run_tests.sh $(BUILD) $(JOBS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tarnvik_benches
	@echo "benchmarks are in $(BUILD)/bin/bench_*"

clean:
	@rm -rf $(BUILD)
