# Entry points. PYTHON2=/path/to/python2.7 chooses the interpreter (else it is found).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS = $(if $(PYTHON2),-DPYTHON2=$(PYTHON2)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test demo bench sanitize soak package cross clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	cmake --build $(BUILD) --target demo

bench: build
	cmake --build $(BUILD) --target bench

# Every suite against the module built with AddressSanitizer and UBSan, in its own
# build directory; the sanitizer runtimes are preloaded into the interpreter by the
# tests' environment (see CMakeLists.txt).
SANITIZE_BUILD ?= build-asan
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_ARGS) -DZARP_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The leak soak: millions of calls, resident memory growth after warm-up (on demand).
soak: build
	cmake --build $(BUILD) --target soak

clean:
	rm -rf $(BUILD)

# The receivers' build: aarch64, with Debian's cross compiler or a receiver SDK's.
# ZARP_TARGET_PYTHON_INCLUDE (the target's python2.7 headers), ZARP_TARGET_SYSROOT and
# ZARP_CROSS_PREFIX are passed on when given; see packaging/README.md.
CROSS_BUILD ?= build-cross
PACKAGE_DIR ?= build-package
PYTHON3 ?= python3
ZARP_CROSS_PREFIX ?= aarch64-linux-gnu-
CROSS_ARGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/packaging/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARP_CROSS_PREFIX=$(ZARP_CROSS_PREFIX) \
  $(if $(ZARP_TARGET_PYTHON_INCLUDE),-DZARP_TARGET_PYTHON_INCLUDE=$(ZARP_TARGET_PYTHON_INCLUDE)) \
  $(if $(ZARP_TARGET_SYSROOT),-DZARP_TARGET_SYSROOT=$(ZARP_TARGET_SYSROOT))

cross:
	@command -v $(ZARP_CROSS_PREFIX)g++ >/dev/null 2>&1 || { \
	  echo "make cross: the aarch64 cross compiler $(ZARP_CROSS_PREFIX)g++ is missing." >&2; \
	  echo "  On Debian: apt-get install g++-aarch64-linux-gnu" >&2; \
	  echo "  With a receiver SDK: make cross ZARP_CROSS_PREFIX=<its compiler prefix>" >&2; \
	  exit 1; }
	cmake -S . -B $(CROSS_BUILD) $(CROSS_ARGS)
	cmake --build $(CROSS_BUILD) -j $(JOBS)

# The .deb and .ipk of the aarch64 object, after the ABI and baseline checks of the
# native and the aarch64 objects; then the packages' own test.
package: build cross
	$(PYTHON3) packaging/check_abi.py $(BUILD)/pkg/src/zarptools.so
	$(PYTHON3) packaging/check_abi.py --machine aarch64 $(CROSS_BUILD)/pkg/src/zarptools.so
	$(PYTHON3) packaging/make_packages.py --build-dir $(CROSS_BUILD) --out $(PACKAGE_DIR)
	ZARP_PACKAGE_DIR=$(PACKAGE_DIR) ZARP_CROSS_BUILD=$(CROSS_BUILD) $(PYTHON3) packaging/test_packages.py
