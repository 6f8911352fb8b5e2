# Entry points. PYTHON2=/path/to/python2.7 chooses the interpreter (else it is found).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS = $(if $(PYTHON2),-DPYTHON2=$(PYTHON2)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test demo bench sanitize package cross clean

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

clean:
	rm -rf $(BUILD)
