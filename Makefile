# Two commands set everything up on a fresh Debian 12 machine:
#   make run    install what building and running need, build the application, start Glimara
#   make test   also install what the tests need, build everything, run every test
#   make bench  also install what the benchmarks compare against, run them
#   make release  a release tree and its package in build/release
#                 (VERSION=x.y.z and RELEASE_BUILD=n override the project's)
# Packages come from scripts/packages/<use>.txt and are installed with apt,
# through sudo when not run as root.
BUILD ?= build
JOBS  ?= $(shell nproc)
# The tests spend most of their time waiting on the X server, the sound
# server and the programs they drive, not on a core: twice as many run at
# once as there are cores, a load every test is written to hold under.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))

.PHONY: all deps test-deps bench-deps configure build test-build app run test sanitize bench release clean

# What the application needs: its executable and the modules it loads
# on first use. Tests and benchmarks are left to `make test` and `make bench`.
APP_TARGETS = glimara glimara_media glimara_extras

all: build

deps:
	@scripts/install-deps.sh build run

test-deps:
	@scripts/install-deps.sh build run test

bench-deps:
	@scripts/install-deps.sh build run bench

configure: deps
	@test -f $(BUILD)/build.ninja || cmake --preset default -B $(BUILD)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

app: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(APP_TARGETS)

run: app
	$(BUILD)/launcher/glimara

# A build configured before the tests' packages were there (by `make run`)
# has no tests yet: it is configured again once they are.
test-build: test-deps configure
	@test -f $(BUILD)/tests/CTestTestfile.cmake || cmake $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# A test that fails is run once more before it counts: a few timing tests
# (audio against picture, an early kill of a take) still miss under heavy load.
# A test still running after five minutes is stuck: it is stopped and counts
# as failed rather than holding the whole run. The run ends with the tests
# that needed their second try ("retried: none" when none did), so that a
# race a retry hides is still seen; the exit status is ctest's.
test: test-build
	@status=0; rm -f $(BUILD)/Testing/Temporary/LastTest.log; \
	scripts/test-env.sh ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) --timeout 300 \
	  --repeat until-pass:2 || status=$$?; \
	python3 scripts/ctest-retries.py $(BUILD)/Testing/Temporary/LastTest.log; \
	exit $$status

# The module loader's tests built by clang under the address and
# undefined-behaviour sanitizers, in a small build of their own.
sanitize: test-deps
	@test -f $(BUILD)-sanitize/build.ninja || \
	  CC=clang-14 CXX=clang++-14 cmake -S tests/sanitize -B $(BUILD)-sanitize -G Ninja
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure

# Every benchmark runs, whatever the one before it found: each prints a line
# per goal ending in "met" or "missed". The run ends with the goals missed,
# those not measured, and any benchmark that could not measure at all (which
# alone fails the run).
bench: SHELL := /bin/bash
bench: bench-deps configure
	@cmake $(BUILD) >/dev/null && cmake --build $(BUILD) -j $(JOBS)
	@log=$$(mktemp); failed=""; \
	for b in $(BUILD)/bench/*/bench_*; do \
	  [ -x "$$b" ] || continue; \
	  name=$$(basename "$$b"); echo "==== $$name"; \
	  scripts/test-env.sh "$$b" 2>&1 | tee "$$log.one"; status=$${PIPESTATUS[0]}; \
	  sed -n "s/^goal: \(.*\): missed$$/$$name: \1/p" "$$log.one" >> "$$log"; \
	  sed -n "s/^goal not measured: \(.*\)$$/$$name: \1 (not measured)/p" "$$log.one" >> "$$log"; \
	  [ "$$status" -eq 0 ] || failed="$$failed $$name(exit $$status)"; \
	done; \
	echo "==== goals missed"; \
	if [ -s "$$log" ]; then cat "$$log"; else echo "none"; fi; \
	rm -f "$$log" "$$log.one"; \
	if [ -n "$$failed" ]; then echo "==== could not measure:$$failed"; exit 1; fi

release: configure
	scripts/release.sh --build-dir $(BUILD) --out $(BUILD)/release \
	  $(if $(VERSION),--version $(VERSION)) $(if $(RELEASE_BUILD),--build $(RELEASE_BUILD))

clean:
	rm -rf $(BUILD)
