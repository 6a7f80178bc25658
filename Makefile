# The two commands: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash

BUILD      ?= build
TEST_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
PORTABLE_BUILD ?= build-portable
# Seconds each fuzz target runs in `make fuzz`, and libFuzzer processes per target (its -jobs).
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
JOBS       ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev \
            nlohmann-json3-dev libutf8proc-dev libpcre2-dev zlib1g-dev \
            nodejs chromium \
            libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev \
            fonts-jetbrains-mono fonts-inter \
            xvfb xauth xdotool xclip imagemagick \
            python3 perl curl wget zip unzip
# Only `make fuzz` needs these: clang 19 for libFuzzer (clang 14 cannot compile std::expected
# with this libstdc++), its runtime libraries, and LLVM's symbolizer for readable reports.
FUZZ_PACKAGES := clang-19 libclang-rt-19-dev llvm-19
FUZZ_TARGETS  := term shell policy nl gate bridge reflow links complete history audit

.PHONY: setup setup-fuzz install-packages configure build test test-portable tsan run bench fuzz clean

setup:
	@$(MAKE) --no-print-directory install-packages WANT="$(PACKAGES)"

setup-fuzz: setup
	@$(MAKE) --no-print-directory install-packages WANT="$(FUZZ_PACKAGES)"

install-packages:
	@missing=""; \
	for p in $(WANT); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	command -v npm > /dev/null || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@# The page's browser tests drive Chromium with the pinned playwright-core.
	@if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
	  cd ui && npm ci --no-audit --no-fund; \
	fi

$(BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(TEST_BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBALGIN_SANITIZE=ON

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: setup $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The core's tests with the terminal's vector kernels in their scalar forms only, as a build for
# a processor without SSE2 or AVX-512 (an ARM machine) runs them.
$(PORTABLE_BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(PORTABLE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBALGIN_SANITIZE=ON \
	  -DBALGIN_PORTABLE=ON -DBALGIN_ONLY="sys;control-plane;shell;term;nl"

test-portable: setup $(PORTABLE_BUILD)/build.ninja
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	cd $(PORTABLE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: build

# The window when there is a display; otherwise the development host, whose first line is the
# address to open in a browser on this machine.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD)/desktop/window/gtk/balgin_desktop; \
	else echo "balgin: no display; serving the page to a browser instead (Ctrl-C ends it)"; \
	  exec $(BUILD)/desktop/window/web/balgin-web; fi

# The host's threads (reader threads, the command worker, sessions replaced and ended while
# they print) under ThreadSanitizer: the tests of desktop/ and pty/, nothing else. The window's
# own tests are left to the ASan build: GTK, WebKit and their libraries are not built for the
# race detector, which then reports their internal hand-offs as races.
$(TSAN_BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBALGIN_TSAN=ON \
	  -DBALGIN_ONLY="sys;control-plane;shell;term;nl;pty;desktop"

tsan: setup $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target desktop/all pty/all
	for d in desktop pty; do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/desktop/window/gtk/tsan.supp \
	    ctest --output-on-failure -j $(JOBS) --test-dir $(TSAN_BUILD)/$$d \
	      -E '^(page_view_test|window_smoke_test)$$' || exit 1; \
	done

# The targets run side by side, each FUZZ_SECONDS on its committed seeds plus what earlier runs
# found (kept in $(FUZZ_BUILD)/corpus); a crash or broken property leaves its input in
# $(FUZZ_BUILD)/crashes and fails the run, as does a target that does not build.
$(FUZZ_BUILD)/build.ninja: CMakeLists.txt | setup-fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DBALGIN_FUZZ=ON

fuzz: setup-fuzz $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	fuzz/run.sh -b $(FUZZ_BUILD) -t $(FUZZ_SECONDS) -j $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(PORTABLE_BUILD)
