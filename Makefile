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

# The libFuzzer harnesses of tests/fuzz, on request only: a clang build of their own in
# $(FUZZ_BUILD), then each harness run FUZZ_SECONDS on a scratch corpus seeded with the
# hostile inputs of tests/fuzz/corpus/<name>. Not part of `make build` or `make test`.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 10
FUZZERS      := json safetensors png arxiv

.PHONY: deps configure build run test bench clean fuzz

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

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTARNVIK_FUZZ=ON -DTARNVIK_WERROR=OFF -DTARNVIK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tarnvik_fuzzers
	@for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$f; \
	  log=$(FUZZ_BUILD)/fuzz_$$f.log; \
	  echo "fuzz_$$f: $(FUZZ_SECONDS) s, log in $$log"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
	    -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$f tests/fuzz/corpus/$$f >$$log 2>&1 \
	    || { tail -n 40 $$log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^Done' $$log; \
	done

clean:
	@rm -rf $(BUILD)
