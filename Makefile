# Entry points: `make demo`, `make test`, `make bench`, `make bench-compare`, `make sanitize`, `make calibrate`,
# `make calibrate-variants`, `make screenshot`, `make fuzz`.
BUILD      ?= build
JOBS       ?= 2
WERROR     ?= OFF
CMAKE_ARGS ?=
DEMO_DIR   := demo
DEMO_W     := 352
DEMO_H     := 288
DEMO_N     := 48

.PHONY: all configure build demo test bench bench-compare sanitize sanitize-address sanitize-thread calibrate calibrate-variants \
	screenshot fuzz clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMAQC_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demo needs only the two programs it runs.
demo:
	scripts/deps.sh demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMAQC_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target lumaqc clipgen
	mkdir -p $(DEMO_DIR)
	$(BUILD)/clipgen $(DEMO_DIR)/sample.yuv $(DEMO_W) $(DEMO_H) $(DEMO_N)
	cd $(DEMO_DIR) && ../$(BUILD)/lumaqc --report report.html sample.yuv $(DEMO_W) $(DEMO_H)
	@echo "The same table is in $(DEMO_DIR)/metricsResultsCSV.csv"
	@echo "The HTML report (charts, events, guide to the columns) is $(DEMO_DIR)/report.html"
	@echo "The same clip compressed to H.264 in MP4, decoded and analysed by lumaqc itself:"
	ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt yuv420p -s $(DEMO_W)x$(DEMO_H) -r 25 \
	  -i $(DEMO_DIR)/sample.yuv -c:v libx264 -preset fast $(DEMO_DIR)/sample.mp4
	cd $(DEMO_DIR) && ../$(BUILD)/lumaqc --log sample-mp4.csv sample.mp4
	@echo "Its table is in $(DEMO_DIR)/sample-mp4.csv"

test:
	scripts/deps.sh test
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@test -x $(BUILD)/lumaqc_bench || { echo "Google Benchmark is not installed (libbenchmark-dev)"; exit 1; }
	$(BUILD)/lumaqc_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $(BENCH_ARGS)

# Side-by-side timing against FFmpeg's analysis filter chain on generated clips (not part of CI).
bench-compare:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMAQC_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target lumaqc
	python3 bench/compare.py --lumaqc $(BUILD)/lumaqc $(BENCH_COMPARE_ARGS)

sanitize: sanitize-address sanitize-thread

sanitize-address:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMAQC_SANITIZE=address -DLUMAQC_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

sanitize-thread:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLUMAQC_SANITIZE=thread -DLUMAQC_WERROR=$(WERROR)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS)

# Measures every column on clean and impaired clips made from photographs with ffmpeg, then scores the
# event detectors and FFmpeg's on real footage from Debian packages (downloaded, not installed, into
# $(BUILD)/calibrate); takes about an hour and is not part of the tests. It rewrites docs/calibration.md.
calibrate:
	scripts/deps.sh calibrate
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMAQC_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target lumaqc
	mkdir -p $(BUILD)/calibrate
	scripts/calibrate.py $(abspath $(BUILD))/lumaqc $(BUILD)/calibrate docs/calibration.md
	scripts/calibrate_footage.py $(abspath $(BUILD))/lumaqc $(BUILD)/calibrate docs/calibration.md
	scripts/calibrate_variants.py --sources=$(BUILD)/calibrate $(abspath $(BUILD))/lumaqc $(BUILD)/calibrate-variants \
		docs/calibration.md

# The same real footage with other impairments and coders only (about 25 minutes with the default two
# workers, CALIBRATE_WORKERS=N for more); rewrites its own section of docs/calibration.md.
calibrate-variants:
	scripts/deps.sh calibrate
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMAQC_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target lumaqc
	mkdir -p $(BUILD)/calibrate
	scripts/calibrate_variants.py --sources=$(BUILD)/calibrate $(abspath $(BUILD))/lumaqc $(BUILD)/calibrate-variants \
		docs/calibration.md

# Every fuzz target under AddressSanitizer+UBSan, FUZZ_SECONDS each, from its committed seeds (clang and
# libFuzzer; build in build-fuzz). A finding stops with its input in build-fuzz/fuzz-findings/.
FUZZ_SECONDS ?= 300
fuzz:
	scripts/deps.sh fuzz
	fuzz/run.sh $(FUZZ_SECONDS) build-fuzz

# The picture of the demo clip's report in the README.
screenshot: demo
	scripts/deps.sh screenshot
	scripts/screenshot.sh $(DEMO_DIR)/report.html docs/demo-report.png

clean:
	rm -rf $(BUILD) build-asan build-tsan $(DEMO_DIR)
