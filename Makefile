# Quick start:
#   make demo   build, install into .venv and run a short demonstration
#   make test   build and run every test: native cores, then pytest on
#               CPython 3.10 and the machine's default python3
PYTHON ?= python3
PY310 := $(shell scripts/find-python 3.10)

.PHONY: demo test native-test python-test clean

demo:
	$(PYTHON) -m venv .venv
	.venv/bin/python -m pip install -q --disable-pip-version-check .
	.venv/bin/python examples/demo.py

test: native-test python-test

native-test:
	cmake -S . -B build/native -DVESK_NATIVE_TESTS=ON -DVESK_BUILD_MODULE=OFF -DVESK_WARNINGS_AS_ERRORS=ON >/dev/null
	cmake --build build/native -j4
	ctest --test-dir build/native --output-on-failure

python-test:
	scripts/test-on $(PY310) -q
	scripts/test-on $(PYTHON) -q

clean:
	rm -rf build .venv
