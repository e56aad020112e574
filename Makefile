BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test sanitize bench clean

deps:
	@scripts/install-deps.sh

# `make build` and `make run` build the programs only (TESTS=ON asks for the test programs
# too); `make test` (and the sanitizer run) build the test programs, and configuring then
# fails without GoogleTest. The programs alone build without it.
TESTS ?= OFF
CMAKE_ARGS ?=
# On CI (CI=true) every compiler warning is an error; elsewhere warnings are only shown.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=$(TESTS) -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR) $(CMAKE_ARGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-main.sh $(BUILD_DIR)

test: TESTS = ON
test: CMAKE_ARGS += -DORVALLO_REQUIRE_TESTS=ON
# The tests run with the private display, window manager, sound server and session bus of
# scripts/test-services.sh, started here and stopped when ctest ends or is interrupted, so the
# window, sound and bus tests run too, in a plain shell and in a desktop session alike; ctest
# names any test still skipped in its last lines.
test: build
	@scripts/test-services.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder,
# run with the test services (display, window manager, sound server) so that the desktop
# tests run too; any report fails the test that caused it. Leaks inside system libraries
# that we cannot fix are listed in scripts/lsan-suppressions.txt and asan-suppressions.txt.
#
# `make sanitize SANITIZE=thread` is the ThreadSanitizer form, in a folder of its own. It
# builds and runs the test programs of the threaded desktop layers (SANITIZE_PROGRAMS: the
# store and its dictation runs, the recorder and desktop integration); the inference tests
# would run for hours under it. Qt, libdbus, PulseAudio and GLib are not built with the
# sanitizer, so their own locking is invisible to it and the memory their calls touch through
# intercepted functions (memcpy, free, recvmsg) would look unsynchronised:
# ignore_noninstrumented_modules drops only those accesses, while the locks these libraries
# take are still followed and every access of our code (with what Qt's headers compile into
# it) is still checked. Remaining reports from system libraries only are listed in
# scripts/tsan-suppressions.txt.
SANITIZE ?= address
ifeq ($(SANITIZE),thread)
SANITIZE_DIR ?= build-sanitize-thread
SANITIZE_FLAGS = -fsanitize=thread -fno-omit-frame-pointer
SANITIZE_CMAKE = -DORVALLO_THREAD_SANITIZER=ON
SANITIZE_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$(CURDIR)/scripts/tsan-suppressions.txt
SANITIZE_PROGRAMS ?= tests_app_store tests_app_run tests_app_recorder tests_app_desktop
else
SANITIZE_DIR ?= build-sanitize
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_CMAKE =
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$(CURDIR)/scripts/asan-suppressions.txt \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
SANITIZE_PROGRAMS ?=
endif

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=ON -DORVALLO_REQUIRE_TESTS=ON $(SANITIZE_CMAKE) \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" > /dev/null
ifeq ($(SANITIZE_PROGRAMS),)
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@scripts/test-services.sh env $(SANITIZE_ENV) \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)
else
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $(SANITIZE_PROGRAMS)
	@scripts/test-services.sh env $(SANITIZE_ENV) bash -c 'rc=0; \
	  for program in $(SANITIZE_PROGRAMS); do \
	    path=$$(find $(SANITIZE_DIR) -name $$program -type f -perm -u+x | head -n 1); \
	    [ -n "$$path" ] || { echo "$$program was not built" >&2; rc=1; continue; }; \
	    "$$path" || rc=1; \
	  done; exit $$rc'
endif

# `make install` puts the programs, the desktop entry, the icon and the AppStream data below
# PREFIX (DESTDIR=... stages them elsewhere); `make package` makes the Debian package
# $(BUILD_DIR)/orvallo_<version>_<arch>.deb from the same build.
PREFIX ?= /usr/local
.PHONY: install package
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-sanitize-thread
