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
empty :=
space := $(empty) $(empty)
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
# The receiver's Python headers and C library, for make cross and make package (see
# packaging/README.md); unset: the headers of the box's interpreter that
# box/build-python.sh builds for the architecture (once, cached).
ZARP_TARGET_PYTHON_INCLUDE ?=
ZARP_TARGET_SYSROOT ?=
CMAKE ?= cmake
# What prints the include directory of the box interpreter's headers (`include ARCH`).
BOX_PYTHON ?= box/build-python.sh
TARGET_ARGS = -DZARP_TARGET_SYSROOT=$(call shell_quote,$(ZARP_TARGET_SYSROOT))

# Every setting's form, checked before CMake runs (cmake/ZarpSettings.cmake, the rules the
# configuration itself applies): a fault is the one line that names it.
check_settings = out=$$($(CMAKE) $(ENDPOINT_ARGS) $(RELEASE_ARGS) $(TARGET_ARGS) \
  -DZARP_TARGET_PYTHON_INCLUDE=$(call shell_quote,$(ZARP_TARGET_PYTHON_INCLUDE)) -P cmake/ZarpSettings.cmake 2>&1); \
  [ -z "$$out" ] || { echo "$$out" >&2; exit 1; }

.PHONY: all help build build-general test demo bench ledger sanitize soak package cross cross-all clean test-twisted release-build

all: build

help:
	@echo "make build      configure $(BUILD)/ and build the module ($(BUILD)/pkg/src/zarptools.so), the"
	@echo "                C++ unit tests and $(BUILD)/python2 (the chosen Python 2.7 with the module"
	@echo "                and the stand-in host on its path)"
	@echo "make test       build, then run every suite and the examples (ctest), and again against"
	@echo "                the general path alone (every shortcut off) in $(GENERAL_BUILD)/"
	@echo "make demo       build, then browse the demo's local catalogue service through the module"
	@echo "make bench      build, then time the module against its plain-Python rendering"
	@echo "make ledger     callgrind instructions per case with each shortcut and without it"
	@echo "                (one build per shortcut in $(LEDGER_BUILD)/; needs valgrind)"
	@echo "make test-box   every suite under 2-byte Python 2.7 built for this machine and for"
	@echo "                aarch64, armhf and mipsel (run under qemu-user); the interpreters are"
	@echo "                built once, cached"
	@echo "make test-twisted  the end-to-end suite, the examples, the interface document and the"
	@echo "                sameness suite on the box's real Twisted 20.3 (assembled once from Debian"
	@echo "                bullseye, cached), under this machine's Python and the four 2-byte ones"
	@echo "make sanitize   every suite against an ASan/UBSan build in $(SANITIZE_BUILD)/, and its"
	@echo "                general path in $(SANITIZE_GENERAL_BUILD)/"
	@echo "make test-oom   every entry with each of its allocations failed in turn (ZARP_OOM_CASES,"
	@echo "                ZARP_OOM_FROM: tests/oom/README.md)"
	@echo "make soak       the leak soak: millions of calls, resident growth after warm-up"
	@echo "make cross      a receiver's build: ZARP_ARCH=aarch64 (default, in build-cross/), armhf or"
	@echo "                mipsel (in build-cross-<arch>/); see packaging/README.md"
	@echo "make cross-all  the three receivers' builds"
	@echo "make package    the release builds in $(RELEASE_BUILD)/<arch>/, their checks, the receivers'"
	@echo "                .deb and .ipk files and their test; they land in $(PACKAGE_DIR)/ when all"
	@echo "                passed (every architecture, or the one ZARP_ARCH names)"
	@echo "make clean      remove every build folder these make"
	@echo "make help       this list"
	@echo
	@echo "Settings: PYTHON2=/path/to/python2.7, ZARP_MAIN_URL=https://.../ and"
	@echo "ZARP_SEARCH_URL=https://.../ (the service's base URLs, both or neither; unset:"
	@echo "placeholders), ZARP_MAINTAINER='Name <address@host>', ZARP_HOMEPAGE, ZARP_SOURCE and"
	@echo "ZARP_COMMIT (release metadata), and for make cross/package ZARP_ARCH, ZARP_TARGET_PYTHON_INCLUDE"
	@echo "(unset: the box interpreter's headers), ZARP_TARGET_SYSROOT, ZARP_CROSS_PREFIX."

build:
	@$(check_settings)
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# ctest in a build folder, then the cases the suites skipped, each with its reason
# (tests/run_suite.py writes them into <build>/skipped/), whether the suites passed or not.
run_ctest = (rm -rf $(1)/skipped; cd $(1) && ctest --output-on-failure -j $(JOBS); status=$$?; \
  cat skipped/*.txt 2>/dev/null | sort | sed 's/^/skipped: /'; \
  echo "skipped cases: $$(cat skipped/*.txt 2>/dev/null | wc -l)"; exit $$status)

# Every suite runs twice: against the usual build, and against the same tree built with
# every shortcut off (-DZT_FAST_OFF=all, src/fast/ledger.hpp), the general path alone,
# in $(GENERAL_BUILD)/. That the two pass alike is the proof that the shortcuts change
# nothing. One after the other, each with its own summary; the second runs even when the
# first fails.
GENERAL_BUILD ?= $(BUILD)-general
GENERAL_ARGS = -DCMAKE_CXX_FLAGS=-DZT_FAST_OFF=all
run_both = echo "== every shortcut built in: $(1)"; $(call run_ctest,$(1)); first=$$?; \
  echo "== the general path, every shortcut off: $(2)"; \
  $(call run_ctest,$(2)) && exit $$first

build-general:
	@$(check_settings)
	cmake -S . -B $(GENERAL_BUILD) $(CMAKE_ARGS) $(GENERAL_ARGS)
	cmake --build $(GENERAL_BUILD) -j $(JOBS)

test: build build-general
	@$(call run_both,$(BUILD),$(GENERAL_BUILD))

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
SANITIZE_GENERAL_BUILD ?= $(SANITIZE_BUILD)-general
sanitize:
	@$(check_settings)
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_ARGS) -DZARP_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cmake -S . -B $(SANITIZE_GENERAL_BUILD) $(CMAKE_ARGS) $(GENERAL_ARGS) -DZARP_SANITIZE=ON
	cmake --build $(SANITIZE_GENERAL_BUILD) -j $(JOBS)
	@$(call run_both,$(SANITIZE_BUILD),$(SANITIZE_GENERAL_BUILD))

# The leak soak: millions of calls, resident memory growth after warm-up (on demand).
soak: build
	cmake --build $(BUILD) --target soak

# Every folder an entry point makes. (`make test-box` writes its logs into $(BUILD)/box;
# the box's interpreters it builds are kept outside the clone, in the cache that
# box/build-python.sh names, and stay.)
clean:
	rm -rf $(BUILD) $(GENERAL_BUILD) $(SANITIZE_BUILD) $(SANITIZE_GENERAL_BUILD) $(CROSS_BUILD) \
	  $(foreach a,$(CROSS_ARCHES),$(call cross_build_dir,$(a))) $(RELEASE_BUILD) $(PACKAGE_DIR) $(LEDGER_BUILD) \
	  $(OOM_BUILD) $(OOM_BUILD)-all-off

# The receivers' builds, one architecture at a time: ZARP_ARCH=aarch64 (the default),
# armhf or mipsel (packaging/architectures.py has what each is called by each tool), with
# Debian's cross compiler or a receiver SDK's, each in a folder of its own: build-cross
# for aarch64, build-cross-<arch> for the others (CROSS_BUILD names another). The Python
# headers are the receiver's: ZARP_TARGET_PYTHON_INCLUDE, else those of
# ZARP_TARGET_SYSROOT, else those of box/build-python.sh's interpreter for the target
# (built once, cached). Every setting is passed to every configuration, given or empty,
# so none stays in a folder's CMake cache from an earlier make; see packaging/README.md.
ZARP_ARCH ?= aarch64
CROSS_ARCHES = aarch64 armhf mipsel
cross_triplet_aarch64 = aarch64-linux-gnu
cross_triplet_armhf = arm-linux-gnueabihf
cross_triplet_mipsel = mipsel-linux-gnu
cross_build_dir = $(if $(filter aarch64,$(1)),build-cross,build-cross-$(1))
CROSS_BUILD ?= $(call cross_build_dir,$(ZARP_ARCH))
PACKAGE_DIR ?= build-package
PYTHON3 ?= python3
ZARP_CROSS_PREFIX ?= $(cross_triplet_$(ZARP_ARCH))-
CROSS_ARGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/packaging/$(cross_triplet_$(ZARP_ARCH)).cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARP_CROSS_PREFIX=$(call shell_quote,$(ZARP_CROSS_PREFIX)) $(ENDPOINT_ARGS) $(RELEASE_ARGS) $(TARGET_ARGS)

# ZARP_ARCH is one of CROSS_ARCHES, and its compiler is there.
check_arch = test -n "$(cross_triplet_$(ZARP_ARCH))" || { \
  echo "zarptools: ZARP_ARCH is '$(ZARP_ARCH)', not one of $(CROSS_ARCHES)" >&2; exit 1; }
check_compiler = command -v $(ZARP_CROSS_PREFIX)g++ >/dev/null 2>&1 || { \
  echo "zarptools: the $(ZARP_ARCH) cross compiler $(ZARP_CROSS_PREFIX)g++ is missing (on Debian: apt-get install g++-$(cross_triplet_$(ZARP_ARCH)); with a receiver SDK: ZARP_CROSS_PREFIX=<its compiler prefix>)" >&2; \
  exit 1; }

cross:
	@$(check_settings)
	@$(check_arch)
	@$(check_compiler)
	@include=$(call shell_quote,$(ZARP_TARGET_PYTHON_INCLUDE)); \
	if [ -z "$$include" ] && [ -z $(call shell_quote,$(ZARP_TARGET_SYSROOT)) ]; then \
	  include=$$(ZARP_BOX_JOBS=$(JOBS) $(BOX_PYTHON) include $(ZARP_ARCH)) || exit 1; \
	fi; \
	echo cmake -S . -B $(CROSS_BUILD) $(CROSS_ARGS) -DZARP_TARGET_PYTHON_INCLUDE="$$include"; \
	$(CMAKE) -S . -B $(CROSS_BUILD) $(CROSS_ARGS) -DZARP_TARGET_PYTHON_INCLUDE="$$include"
	$(CMAKE) --build $(CROSS_BUILD) -j $(JOBS)

# Every receiver architecture's build, each in its own folder, with Debian's compilers.
cross-all:
	@$(foreach a,$(CROSS_ARCHES),$(MAKE) cross ZARP_ARCH=$(a) CROSS_BUILD=$(call cross_build_dir,$(a)) \
	  ZARP_CROSS_PREFIX=$(cross_triplet_$(a))- &&) true

# The release builds, one folder per architecture (never the developer's $(BUILD)/ or
# build-cross*/), and the packages until their test has passed.
RELEASE_BUILD ?= build-release
RELEASE_STAGE = $(RELEASE_BUILD)/packages
# make package builds ZARP_ARCH when it is given, else every architecture.
PACKAGE_ARCHES = $(if $(filter file,$(origin ZARP_ARCH)),$(CROSS_ARCHES),$(ZARP_ARCH))
# A setting of one receiver's (its headers, C library or compiler) needs ZARP_ARCH to name it.
one_arch_settings = $(if $(ZARP_TARGET_PYTHON_INCLUDE),ZARP_TARGET_PYTHON_INCLUDE) \
  $(if $(ZARP_TARGET_SYSROOT),ZARP_TARGET_SYSROOT) $(if $(filter file,$(origin ZARP_CROSS_PREFIX)),,ZARP_CROSS_PREFIX)
check_one_arch = $(if $(filter file,$(origin ZARP_ARCH)),$(if $(strip $(one_arch_settings)), \
  echo "zarptools: $(firstword $(one_arch_settings)) is one architecture's: name it with ZARP_ARCH=$(subst $(space),|,$(CROSS_ARCHES)) (make package builds every architecture without it)" >&2; exit 1))

# The packages of ZARP_ARCH, or of every architecture: first the removal of every package
# of ours that an earlier make left in $(PACKAGE_DIR)/ (other files stay), then the
# settings and the CHANGELOG entry; then each architecture's release build in
# $(RELEASE_BUILD)/<arch>/, its ABI check and its packages, into $(RELEASE_STAGE)/; then
# the packages' own test. Only then do they go to $(PACKAGE_DIR)/: after any failure it
# holds no package. Last, what was built and whether it is fit for release (and whether
# the folder holds anything else).
package:
	@rm -rf $(RELEASE_STAGE)
	@$(PYTHON3) packaging/make_packages.py --clear $(PACKAGE_DIR)
	@$(check_settings)
	@$(check_arch)
	@$(check_one_arch)
	@$(PYTHON3) packaging/make_packages.py --check-changelog
	@for arch in $(PACKAGE_ARCHES); do \
	  $(MAKE) release-build ZARP_ARCH=$$arch CROSS_BUILD=$(RELEASE_BUILD)/$$arch || exit 1; done
	ZARP_PACKAGE_DIR=$(RELEASE_STAGE) ZARP_RELEASE_BUILDS='$(addprefix $(RELEASE_BUILD)/,$(PACKAGE_ARCHES))' \
	  ZARP_MAIN_URL=$(call shell_quote,$(ZARP_MAIN_URL)) ZARP_SEARCH_URL=$(call shell_quote,$(ZARP_SEARCH_URL)) \
	  ZARP_MAINTAINER=$(call shell_quote,$(ZARP_MAINTAINER)) ZARP_HOMEPAGE=$(call shell_quote,$(ZARP_HOMEPAGE)) \
	  ZARP_SOURCE=$(call shell_quote,$(ZARP_SOURCE)) $(PYTHON3) packaging/test_packages.py
	mkdir -p $(PACKAGE_DIR) && mv $(RELEASE_STAGE)/* $(PACKAGE_DIR)/ && rmdir $(RELEASE_STAGE)
	@$(PYTHON3) packaging/make_packages.py $(addprefix --build-dir $(RELEASE_BUILD)/,$(PACKAGE_ARCHES)) \
	  --out $(PACKAGE_DIR) --report

# One architecture's part of make package (which sets ZARP_ARCH and CROSS_BUILD).
release-build: cross
	$(PYTHON3) packaging/check_abi.py --machine $(ZARP_ARCH) $(CROSS_BUILD)/pkg/src/zarptools.so
	$(PYTHON3) packaging/make_packages.py --build-dir $(CROSS_BUILD) --out $(RELEASE_STAGE)

# The box's interpreter: every suite once more under a 2-byte-unicode CPython 2.7 built
# for this machine (against the module of `make build`, unchanged) and under one built
# for each receiver architecture and run by qemu-user (against the objects of `make
# cross-all`). The interpreters are built by box/build-python.sh once and kept in
# $(XDG_CACHE_HOME or ~/.cache)/zarptools; see box/README.md.
.PHONY: test-box
BOX_CROSS_ARGS = --cross-build $(call cross_build_dir,aarch64) --cross-build-armhf $(call cross_build_dir,armhf) \
  --cross-build-mipsel $(call cross_build_dir,mipsel)
test-box: build cross-all
	$(PYTHON3) box/test_box.py --jobs $(JOBS) --build $(BUILD) $(BOX_CROSS_ARGS)

# The suites that use the network, on the box's real Twisted 20.3 and its reactor, under
# this machine's Python 2.7, the 2-byte one and the receivers' ones under qemu-user (see the
# README). Real Twisted is assembled by box/twisted-site.sh once and kept in the cache
# next to the box's interpreters.
test-twisted: build cross-all
	$(PYTHON3) box/test_twisted.py --jobs $(JOBS) --build $(BUILD) $(BOX_CROSS_ARGS)

# The allocation-failure sweep (tests/oom/README.md): every entry with each of its
# allocations failed in turn, under the 2-byte interpreter built without pymalloc
# (box/build-python.sh nopymalloc, cached), on the usual build and on the general path
# (-DZT_FAST_OFF=all). ZARP_OOM_CASES bounds the failures tried per entry and mode
# (default 100; 0 tries every one); ZARP_OOM_FROM is the first N (default 1; -K: the
# last K allocations of each call).
OOM_BUILD ?= build-oom
ZARP_OOM_CASES ?= 100
ZARP_OOM_FROM ?= 1
.PHONY: test-oom
test-oom:
	@py=$$(box/build-python.sh nopymalloc) || exit 1; \
	for dir in $(OOM_BUILD) $(OOM_BUILD)-all-off; do \
	  flags=; case $$dir in *-all-off) flags=-DZT_FAST_OFF=all;; esac; \
	  mkdir -p $$dir; cmake -S . -B $$dir $(CMAKE_ARGS) -DPYTHON2=$$py "-DCMAKE_CXX_FLAGS=$$flags" >$$dir/oom-build.log 2>&1 && \
	  cmake --build $$dir -j $(JOBS) --target zarptools >>$$dir/oom-build.log 2>&1 || { tail -30 $$dir/oom-build.log; exit 1; }; \
	  cc -std=c11 -O1 -g -fPIC -shared -Wall -Wextra -Werror -o $$dir/libinject.so tests/oom/inject.c -ldl -lpthread || exit 1; \
	  echo "test-oom: $$dir$${flags:+ ($$flags)}"; \
	  (cd $$dir && ZARP_OOM_CASES=$(ZARP_OOM_CASES) ZARP_OOM_FROM=$(ZARP_OOM_FROM) ZARP_OOM_JOBS=$(JOBS) LD_PRELOAD=$(CURDIR)/$$dir/libinject.so \
	    ./python2 $(CURDIR)/tests/oom/sweep.py $(CURDIR)/$$dir/libinject.so) || exit 1; \
	done
