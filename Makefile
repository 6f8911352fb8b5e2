# Entry points (`make help` lists them). PYTHON2=/path/to/python2.7 chooses the
# interpreter (else it is found).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS = $(if $(PYTHON2),-DPYTHON2=$(PYTHON2)) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ENDPOINT_ARGS) $(RELEASE_ARGS)

# Recursive makes (those cmake --build runs) print no "Entering/Leaving directory" lines.
MAKEFLAGS += --no-print-directory

# The service's base URLs compiled into the module (cmake/ZarpEndpoints.cmake): each an
# absolute https URL ending in "/". Empty, the default, builds in the placeholders. Passed
# to every configuration, so a build always holds what this make was given.
ZARP_MAIN_URL ?=
ZARP_SEARCH_URL ?=
# A value in single quotes for the shell, a quote in it included (O'Brien).
shell_quote = '$(subst ','\'',$(1))'
ENDPOINT_ARGS = -DZARP_MAIN_URL=$(call shell_quote,$(ZARP_MAIN_URL)) -DZARP_SEARCH_URL=$(call shell_quote,$(ZARP_SEARCH_URL))
# The packages' release metadata (cmake/ZarpRelease.cmake): ZARP_MAINTAINER "Name
# <address@host>" (unset: a placeholder, NOT FOR RELEASE), ZARP_HOMEPAGE and ZARP_SOURCE
# (unset: no such field); ZARP_COMMIT names the commit where there is no git checkout.
ZARP_MAINTAINER ?=
ZARP_HOMEPAGE ?=
ZARP_SOURCE ?=
ZARP_COMMIT ?=
RELEASE_ARGS = -DZARP_MAINTAINER=$(call shell_quote,$(ZARP_MAINTAINER)) \
  -DZARP_HOMEPAGE=$(call shell_quote,$(ZARP_HOMEPAGE)) -DZARP_SOURCE=$(call shell_quote,$(ZARP_SOURCE)) \
  -DZARP_COMMIT=$(call shell_quote,$(ZARP_COMMIT))

.PHONY: all help build test demo bench ledger sanitize soak package cross clean test-twisted

all: build

help:
	@echo "make build      configure $(BUILD)/ and build the module ($(BUILD)/pkg/src/zarptools.so), the"
	@echo "                C++ unit tests and $(BUILD)/python2 (the chosen Python 2.7 with the module"
	@echo "                and the stand-in host on its path)"
	@echo "make test       build, then run every suite and the examples (ctest)"
	@echo "make demo       build, then browse the demo's local catalogue service through the module"
	@echo "make bench      build, then time the module against its plain-Python rendering"
	@echo "make ledger     callgrind instructions per case with each shortcut and without it"
	@echo "                (one build per shortcut in $(LEDGER_BUILD)/; needs valgrind)"
	@echo "make test-box   every suite under 2-byte Python 2.7 built for this machine and for"
	@echo "                aarch64 (run under qemu-user); the interpreters are built once, cached"
	@echo "make test-twisted  the end-to-end suite, the examples, the interface document and the"
	@echo "                sameness suite on the box's real Twisted 20.3 (assembled once from Debian"
	@echo "                bullseye, cached), under this machine's, the 2-byte and the aarch64 Python"
	@echo "make sanitize   every suite against an ASan/UBSan build in $(SANITIZE_BUILD)/"
	@echo "make test-oom   every entry with each of its allocations failed in turn (ZARP_OOM_CASES)"
	@echo "make soak       the leak soak: millions of calls, resident growth after warm-up"
	@echo "make cross      the aarch64 build in $(CROSS_BUILD)/ (see packaging/README.md)"
	@echo "make package    the checks, the receivers' .deb and .ipk in $(PACKAGE_DIR)/, their test"
	@echo "make clean      remove every build folder these make"
	@echo "make help       this list"
	@echo
	@echo "Settings: PYTHON2=/path/to/python2.7, ZARP_MAIN_URL=https://.../ and"
	@echo "ZARP_SEARCH_URL=https://.../ (the service's base URLs, both or neither; unset:"
	@echo "placeholders), ZARP_MAINTAINER='Name <address@host>', ZARP_HOMEPAGE, ZARP_SOURCE and"
	@echo "ZARP_COMMIT (release metadata), and for make cross/package ZARP_TARGET_PYTHON_INCLUDE,"
	@echo "ZARP_TARGET_SYSROOT, ZARP_CROSS_PREFIX."

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# ctest in a build folder, then the cases the suites skipped, each with its reason
# (tests/run_suite.py writes them into <build>/skipped/), whether the suites passed or not.
run_ctest = rm -rf $(1)/skipped; cd $(1) && ctest --output-on-failure -j $(JOBS); status=$$?; \
  cat skipped/*.txt 2>/dev/null | sort | sed 's/^/skipped: /'; \
  echo "skipped cases: $$(cat skipped/*.txt 2>/dev/null | wc -l)"; exit $$status

test: build
	@$(call run_ctest,$(BUILD))

# The demo runs straight through the build's interpreter wrapper, so that it prints only
# what it has to say; on the box's real Twisted (box/twisted-site.sh assembles it once and
# caches it), or, where that cannot be had, on the stand-in after one line saying why.
demo: build
	@site=$$(box/twisted-site.sh 2>$(BUILD)/twisted-site.log) || { \
	  echo "demo: real Twisted could not be had ($$(grep FAILED $(BUILD)/twisted-site.log | tail -1 | sed 's/^twisted-site: FAILED: //')); running on the stand-in"; \
	  site=; }; \
	ZARP_TWISTED_SITE=$$site $(BUILD)/python2 demo/run_demo.py

bench: build
	cmake --build $(BUILD) --target bench

# The ledger of the shortcuts (src/fast/README.md): every shortcut switched off in a
# build of its own, each variant's instructions per case counted by callgrind.
LEDGER_BUILD ?= build-ledger
ledger:
	$(PYTHON3) bench/ledger.py --build $(CURDIR)/$(LEDGER_BUILD) --jobs $(JOBS) $(if $(PYTHON2),--python2 $(PYTHON2))

# Every suite against the module built with AddressSanitizer and UBSan, in its own
# build directory; the sanitizer runtimes are preloaded into the interpreter by the
# tests' environment (see CMakeLists.txt).
SANITIZE_BUILD ?= build-asan
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_ARGS) -DZARP_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(call run_ctest,$(SANITIZE_BUILD))

# The leak soak: millions of calls, resident memory growth after warm-up (on demand).
soak: build
	cmake --build $(BUILD) --target soak

# Every folder an entry point makes. (`make test-box` writes its logs into $(BUILD)/box;
# the box's interpreters it builds are kept outside the clone, in the cache that
# box/build-python.sh names, and stay.)
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CROSS_BUILD) $(PACKAGE_DIR) $(LEDGER_BUILD) $(OOM_BUILD) $(OOM_BUILD)-all-off

# The receivers' build: aarch64, with Debian's cross compiler or a receiver SDK's.
# ZARP_TARGET_PYTHON_INCLUDE (the target's python2.7 headers), ZARP_TARGET_SYSROOT and
# ZARP_CROSS_PREFIX are passed on when given; see packaging/README.md.
CROSS_BUILD ?= build-cross
PACKAGE_DIR ?= build-package
PYTHON3 ?= python3
ZARP_CROSS_PREFIX ?= aarch64-linux-gnu-
CROSS_ARGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/packaging/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARP_CROSS_PREFIX=$(ZARP_CROSS_PREFIX) $(ENDPOINT_ARGS) $(RELEASE_ARGS) \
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
# native and the aarch64 objects; then the packages' own test; last, what was built and
# whether it is fit for release (placeholder URLs or maintainer, this machine's Python
# headers). $(PACKAGE_DIR) holds the two packages and nothing else; the staging tree is
# in $(CROSS_BUILD)/package-stage.
package: build cross
	$(PYTHON3) packaging/check_abi.py $(BUILD)/pkg/src/zarptools.so
	$(PYTHON3) packaging/check_abi.py --machine aarch64 $(CROSS_BUILD)/pkg/src/zarptools.so
	$(PYTHON3) packaging/make_packages.py --build-dir $(CROSS_BUILD) --out $(PACKAGE_DIR)
	ZARP_PACKAGE_DIR=$(PACKAGE_DIR) ZARP_CROSS_BUILD=$(CROSS_BUILD) ZARP_MAIN_URL=$(call shell_quote,$(ZARP_MAIN_URL)) \
	  ZARP_SEARCH_URL=$(call shell_quote,$(ZARP_SEARCH_URL)) ZARP_MAINTAINER=$(call shell_quote,$(ZARP_MAINTAINER)) \
	  ZARP_HOMEPAGE=$(call shell_quote,$(ZARP_HOMEPAGE)) ZARP_SOURCE=$(call shell_quote,$(ZARP_SOURCE)) \
	  $(PYTHON3) packaging/test_packages.py
	@$(PYTHON3) packaging/make_packages.py --build-dir $(CROSS_BUILD) --out $(PACKAGE_DIR) --report

# The box's interpreter: every suite once more under a 2-byte-unicode CPython 2.7 built
# for this machine (against the module of `make build`, unchanged) and under one built
# for aarch64 and run by qemu-user (against the object of `make cross`). The
# interpreters are built by box/build-python.sh once and kept in
# $(XDG_CACHE_HOME or ~/.cache)/zarptools; see the README.
.PHONY: test-box
test-box: build cross
	$(PYTHON3) box/test_box.py --jobs $(JOBS) --build $(BUILD) --cross-build $(CROSS_BUILD)

# The suites that use the network, on the box's real Twisted 20.3 and its reactor, under
# this machine's Python 2.7, the 2-byte one and the aarch64 one under qemu-user (see the
# README). Real Twisted is assembled by box/twisted-site.sh once and kept in the cache
# next to the box's interpreters.
test-twisted: build cross
	$(PYTHON3) box/test_twisted.py --jobs $(JOBS) --build $(BUILD) --cross-build $(CROSS_BUILD)

# The allocation-failure sweep (tests/oom/README.md): every entry with each of its
# allocations failed in turn, under the 2-byte interpreter built without pymalloc
# (box/build-python.sh nopymalloc, cached), on the usual build and on the general path
# (-DZT_FAST_OFF=all). ZARP_OOM_CASES bounds the failures tried per entry and mode
# (default 100; 0 tries every one).
OOM_BUILD ?= build-oom
ZARP_OOM_CASES ?= 100
.PHONY: test-oom
test-oom:
	@py=$$(box/build-python.sh nopymalloc) || exit 1; \
	for dir in $(OOM_BUILD) $(OOM_BUILD)-all-off; do \
	  flags=; case $$dir in *-all-off) flags=-DZT_FAST_OFF=all;; esac; \
	  mkdir -p $$dir; cmake -S . -B $$dir $(CMAKE_ARGS) -DPYTHON2=$$py "-DCMAKE_CXX_FLAGS=$$flags" >$$dir/oom-build.log 2>&1 && \
	  cmake --build $$dir -j $(JOBS) --target zarptools >>$$dir/oom-build.log 2>&1 || { tail -30 $$dir/oom-build.log; exit 1; }; \
	  cc -std=c11 -O1 -g -fPIC -shared -Wall -Wextra -Werror -o $$dir/libinject.so tests/oom/inject.c -ldl -lpthread || exit 1; \
	  echo "test-oom: $$dir$${flags:+ ($$flags)}"; \
	  (cd $$dir && ZARP_OOM_CASES=$(ZARP_OOM_CASES) ZARP_OOM_JOBS=$(JOBS) LD_PRELOAD=$(CURDIR)/$$dir/libinject.so \
	    ./python2 $(CURDIR)/tests/oom/sweep.py $(CURDIR)/$$dir/libinject.so) || exit 1; \
	done
