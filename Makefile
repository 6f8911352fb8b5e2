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
