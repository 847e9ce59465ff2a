# The two set-up commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run run-core test bench fuzz tsan deps configure build clean screenshots
FUZZ_TIME ?= 60

# Builds only the bundle (the build tree `make test` uses, not one test), installs it into
# /opt/palvex and registers the daemon as root, then starts the installed application.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target bundle
	./scripts/run

# The reference core alone, in a throw-away home.
run-core: configure
	cmake --build $(BUILD) -j$(JOBS) --target palvex
	./scripts/run-core

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# Every view, offscreen, into build/screenshots/<view>-<light|dark>-<zh|en>.png.
screenshots: build
	./scripts/screenshots $(BUILD)

# Static, as a release build: start time and memory are measured on what users run.
bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEX_BUILD_TESTS=OFF -DPALVEX_BUILD_BENCH=ON \
	  -DPALVEX_SHARED_LIBS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j$(JOBS)
	./scripts/run-benchmarks $(BUILD)-bench

# The reference core's stress test (tunnels, lists, events and close-all at once, on 8 threads)
# with the core built under ThreadSanitizer; the test fails on any report in the core's output.
# Asio's reference counts release with a fence, which ThreadSanitizer does not follow (it reports a
# race on every executor freed on another thread): without std::atomic they take full barriers.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread -DBOOST_ASIO_DISABLE_STD_ATOMIC" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j$(JOBS) --target palvex tests_ReferenceCore_dataplane
	cd $(BUILD)-tsan && PALVEX_THREADS=8 TSAN_OPTIONS="second_deadlock_stack=1 die_after_fork=0" QT_QPA_PLATFORM=offscreen ./tests/tests_ReferenceCore_dataplane tst_refcorestress

# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer (clang), each run for
# FUZZ_TIME seconds, two at a time; corpora and findings stay in $(BUILD)-fuzz.
fuzz:
	./scripts/install-deps --fuzz
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DPALVEX_FUZZ=ON -DPALVEX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz --target fuzz_all -j$(JOBS)
	./scripts/run-fuzz $(BUILD)-fuzz $(FUZZ_TIME)

deps:
	./scripts/install-deps

# The test tree builds the benchmarks too (not run): a change that breaks one fails `make test`.
configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DPALVEX_BUILD_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-tsan
