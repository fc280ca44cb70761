# The two commands of the README: `make demo` and `make test`. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Most tests spend their time waiting for a simulated device: run two per core.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(TEST_JOBS)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@$(BUILD)/bench/kestrine-bench-pool
	@$(BUILD)/bench/kestrine-bench-ping $(BUILD)/tools/kestrine/kestrine
	@bench/discovery-bench $(BUILD)
	@bench/scan-flood-bench $(BUILD)
	@$(BUILD)/bench/kestrine-bench-upgrade
	@$(BUILD)/bench/kestrine-bench-onvif-parse
	@$(BUILD)/bench/kestrine-bench-onvif-requests
	@$(BUILD)/bench/kestrine-bench-hid
	@$(BUILD)/bench/kestrine-bench-serial-upgrade
	@bench/uvc-upgrade-bench $(BUILD)
	@bench/usb-list-bench $(BUILD)
	@$(BUILD)/bench/kestrine-bench-set-info

clean:
	@rm -rf $(BUILD)
