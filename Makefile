# Quick start:
#   make demo   build, install into .venv, run a short demonstration of both
#               functions and sort the bundled example with the vesk tool
#   make test   build and run every test: native cores, then pytest on
#               CPython 3.10, the machine's default python3, and CPython 3.14
#               and 3.15 in the project's Debian unstable root (made with
#               debootstrap on first use; needs root)
#   make compilers  the compiler matrix: C++20 on g++ 11 and 12, clang 14
#               and 16, clang 16 with libc++; each builds with warnings as
#               errors and passes the native and Python tests (installs the
#               compilers with apt-get first; needs root)
#   make check  the reliability battery: leak checks, sanitizers, fuzzing,
#               memory-failure injection (CHECK_BUDGET=ci for a short run)
#   make bench  every benchmark, side by side with its peers (bench/run)
PYTHON ?= python3
PY310 := $(shell scripts/find-python 3.10)

.PHONY: demo test native-test python-test compilers check bench clean

demo:
	$(PYTHON) -m venv .venv
	.venv/bin/python -m pip install -q --disable-pip-version-check .
	.venv/bin/python examples/demo.py
	@echo; echo '$$ vesk sort examples/sales.csv --by -revenue,name'
	.venv/bin/vesk sort examples/sales.csv --by -revenue,name

test: native-test python-test

native-test:
	scripts/build-native-tests
	ctest --test-dir build/native --output-on-failure

python-test:
	scripts/test-on $(PY310) -q
	scripts/test-on $(PYTHON) -q
	scripts/debian-root/run unstable-amd64 scripts/test-on python3.14 -q
	scripts/debian-root/run unstable-amd64 scripts/test-on python3.15 -q

compilers:
	scripts/compilers/install
	scripts/compilers/run

check:
	scripts/check/run-all

bench:
	bench/run

clean:
	rm -rf build .venv

# Release files: manylinux_2_17 wheels for CPython 3.10 to 3.15 on x86_64 and
# aarch64 (Zig's toolchain from PyPI, checked by auditwheel; 3.14 and 3.15
# from the Debian root; aarch64 run under qemu-user in arm64 Debian roots),
# and an sdist built with no system CMake, each installed into a fresh
# virtual environment and tested (dist/).
.PHONY: wheels
wheels:
	scripts/build-wheels -q
