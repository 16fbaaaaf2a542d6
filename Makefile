# make run    install what the app needs, build the app alone, start it
# make test   install everything, build everything, run every test (native, node, browser, app)
# make bench  the benchmarks
# make fuzz   run each fuzz target for FUZZ_SECONDS (FUZZ_JOBS at once)
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1

.PHONY: all deps build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

# CMake's routine lines go to $(BUILD)/configure.log; its warnings and errors
# show, and where it fails the log shows too (it names a missing package).
CONFIGURE = mkdir -p $(BUILD) && cmake -S . -B $(BUILD) -G Ninja
CONFIGURED = >$(BUILD)/configure.log || { cat $(BUILD)/configure.log; exit 1; }

# Everything: the app, the test host, the tests, the fuzz tree.
build: deps
	@$(CONFIGURE) -DQV_TESTS=ON $(CONFIGURED)
	@ninja -C $(BUILD) -j $(JOBS)

# The application and its web process extension, nothing else.
run:
	@scripts/install-deps app
	@$(CONFIGURE) $(CONFIGURED)
	@ninja -C $(BUILD) -j $(JOBS) quirevale-app
	@scripts/run-app $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@scripts/bench $(BUILD)

fuzz: build
	@scripts/fuzz $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
