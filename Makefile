# Thin driver over CMake.  `make demo` runs the example tour, `make test`
# runs the whole test suite; see README.md.
# TCL=9.0 builds against another installed Tcl: the tclsh of that version
# (tclsh9.0), its headers and stub library, in build directories of its own.
TCL        ?=
BUILD      ?= $(if $(TCL),build-tcl$(TCL),build)
ASAN_BUILD ?= $(if $(TCL),build-asan-tcl$(TCL),build-asan)
TCL_CHOICE  = $(if $(TCL),-DEKVAR_TCLSH=tclsh$(TCL))
# The benchmark scripts and Tcl's own tests run under that Tcl's tclsh.
RUN_TCLSH   = $(if $(TCL),TCLSH=tclsh$(TCL))
JOBS       ?= $(shell nproc)

# The makes that CMake's build runs below this one print no "Entering
# directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all help deps configure build demo test test-asan test-tcl fuzz bench bench-instructions bench-sdbm install uninstall clean

all: build ## the libraries, the shell and the tests (the default)

# Every target with a line of its own, as `## text` after its prerequisites.
help: ## this list
	@awk -F ':.*## ' '/^[a-z][a-z-]*:.*## / { printf "  make %-20s %s\n", $$1, $$2 }' $(firstword $(MAKEFILE_LIST))
	@echo "Variables: BUILD=dir JOBS=n PREFIX=dir DESTDIR=dir (install) TCL=9.0 (another Tcl); see README.md."

deps: ## install the Debian packages the build and the tests need
	@TCL=$(TCL) bash .ci/deps.sh

# The install prefix is the one this command line gives (PREFIX=dir), else
# the default that follows Tcl's layout: a prefix given to an earlier
# command does not stay behind in CMake's cache.
configure: deps ## configure the build directory with CMake
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TCL_CHOICE) \
	    $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(PREFIX),-UCMAKE_INSTALL_PREFIX) >/dev/null

build: configure ## build everything, the tests included
	@cmake --build $(BUILD) -j $(JOBS)

# The tour needs the shell and the libraries, not the tests; the build's
# own lines go to a log, shown when it fails.
DEMO_TARGETS = ekvarsh ekvarexpat ekvarsdbm
demo: configure ## build the shell and the libraries and run the example tour
	@echo "building $(DEMO_TARGETS) (log: $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS) > $(BUILD)/demo-build.log 2>&1 || \
	    { cat $(BUILD)/demo-build.log; exit 1; }
	@$(BUILD)/ekvarsh examples/tour.tcl

# ctest runs every script test twice: as the package is and with the
# shortcuts past Tcl's functions switched off (label noshortcuts).
test: build ## build, then run the whole test suite with ctest
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# tclsh itself is not instrumented, so the sanitizer runtimes are preloaded.
ASAN_LIBS = $(shell gcc -print-file-name=libasan.so):$(shell gcc -print-file-name=libubsan.so)
ASAN_ENV  = LD_PRELOAD=$(ASAN_LIBS);ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-asan: deps ## the test suite on a build with the address and undefined-behaviour sanitizers
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DEKVAR_SANITIZE=ON $(TCL_CHOICE) \
	    "-DEKVAR_TEST_ENV=$(ASAN_ENV)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Tcl's own tests of the commands the package wraps or reaches into, with
# and without the package; fetches them once from Debian's mirror.
test-tcl: build ## Tcl's own tests of the commands the package wraps, with and without it
	$(RUN_TCLSH) bash tests/tclcore/run.sh $(BUILD)

# The storage engine's fuzzer, the XML parser command's (XML_FUZZ_SECONDS,
# default 30), then the script fuzzer on a sanitized build
# of its own (SCRIPT_FUZZ_SECONDS of fuzzing, as long again at most for
# shrinking what crashed; SCRIPT_FUZZ_FLAGS passes more options).
SCRIPT_FUZZ_SECONDS ?= 60
SCRIPT_FUZZ_FLAGS   ?=
fuzz: deps ## the fuzzers of the storage engine, the XML parser and the scripts
	bash store/fuzz/run.sh
	bash xml/fuzz/run.sh
	bash tests/fuzz/run.sh -seconds $(SCRIPT_FUZZ_SECONDS) $(SCRIPT_FUZZ_FLAGS)

bench: build ## the benchmarks
	$(RUN_TCLSH) bash bench/run.sh $(BUILD)

# Instructions per operation under callgrind: repeatable on a busy machine.
bench-instructions: build ## instructions per operation under callgrind
	$(RUN_TCLSH) bash bench/instructions.sh $(BUILD)

bench-sdbm: build ## the storage engine's benchmark
	@cmake --build $(BUILD) --target sdbm_bench -j $(JOBS)
	./$(BUILD)/bench/sdbm_bench

# `make install` puts the libraries, headers, ekvarConfig.sh and ekvarsh
# where the Tcl built against looks for them; PREFIX=dir installs under
# another prefix, DESTDIR=dir stages the install for a package.  `make
# uninstall` removes what the last `make install` put in place.
install: build ## install (PREFIX=dir for another prefix, DESTDIR=dir to stage)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed-files.txt

uninstall: ## remove what the last make install installed
	cmake -DMANIFEST=$(BUILD)/installed-files.txt -P cmake/Uninstall.cmake
	rm -f $(BUILD)/installed-files.txt

# HTML versions of the manual pages (doc/*.n, doc/*.3) in $(BUILD)/doc/html.
.PHONY: doc
doc: configure ## the manual as HTML pages
	@cmake --build $(BUILD) --target doc
	@echo "manual: $(BUILD)/doc/html/index.html"

clean: ## remove the build directories
	rm -rf $(BUILD) $(ASAN_BUILD)
