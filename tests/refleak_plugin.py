"""Reference-leak hunting for pytest on a debug interpreter.

Every test is run several times in a row, fixtures set up and torn down
each time. The first runs warm up caches (interned names, specialised
byte code, type caches, lazily created exception types); around each
later run the plugin takes the interpreter's total reference count
(`sys.gettotalrefcount()`) and its allocated memory blocks. A test leaks
when every measured run left more references, or more blocks, than it
found: one stray value can be a cache filling up late, a steady positive
delta is a leak. This is the rule of CPython's own `-R` option. After the
measured runs the test runs once more as usual, and that run is the one
reported; a leak turns it into a failure.

Three things would make every run differ from the one before, and are
neutralised:

- Parametrised values are shared by all runs of a test, and some tests
  change them (sort a list in place, raise an exception instance, which
  lengthens its traceback). Each repeated run gets deep copies.
- A property-based test draws its examples anew each run and the engine
  keeps records of them. The first run records the examples that passed;
  the later runs replay exactly those, calling the test body directly.
- pytest itself keeps a record of every run of a fixture that uses one of
  a wider scope: the fixture's teardown (with the request it was made
  for, and through it the test item) is put on the wider fixture too, so
  that it runs first should the wider one end early. After the test it
  has already run and would do nothing; pytest still holds it until the
  wider fixture ends, at the end of the session for `tmp_path` (which
  uses the session's `tmp_path_factory`): +23 references and +8 blocks a
  run of any test that asks for `tmp_path`, on every CPython. After each
  run those spent teardowns are dropped (see `_drop_spent_teardowns`).

conftest.py registers the plugin when VESK_REFLEAK is set, as
"WARMUPS:RUNS" (for example "3:3"), and the interpreter has
`sys.gettotalrefcount`, which only debug builds have. The counts are only
complete for code compiled against the debug headers, so the extension
under test must be built for this interpreter.
"""

import copy
import functools
import gc
import subprocess
import sys
import sysconfig

import pytest
from _pytest.fixtures import FixtureDef
from _pytest.runner import runtestprotocol


def _clear_caches():
    """Drops interpreter caches whose entries hold references but have
    nothing to do with the code under test, then collects cycles."""
    # 3.13 renamed it (the old name warns from 3.13 on, and the warnings
    # pytest records would grow with every run).
    clear_internal = getattr(sys, "_clear_internal_caches", sys._clear_type_cache)
    clear_internal()
    for name, clear in (("re", "purge"), ("linecache", "clearcache")):
        module = sys.modules.get(name)
        if module is not None:
            getattr(module, clear)()
    typing = sys.modules.get("typing")
    for cleanup in getattr(typing, "_cleanups", ()):
        cleanup()
    gc.collect()
    gc.collect()


def _spent(finalizer):
    """Whether `finalizer` is the teardown of a fixture that has ended
    already (FixtureDef.finish, which then returns at once)."""
    if not isinstance(finalizer, functools.partial):
        return False
    owner = getattr(finalizer.func, "__self__", None)
    return (
        isinstance(owner, FixtureDef)
        and getattr(finalizer.func, "__name__", None) == "finish"
        and owner.cached_result is None
    )


def _drop_spent_teardowns(item):
    """Drops from the fixtures `item` uses the teardowns of the fixtures
    that used them and have ended since: pytest keeps them until the used
    fixture ends (for a session-scoped one, the whole session), one more
    each run. Only pytest's own objects go: a teardown that has run is a
    no-op, and any other teardown is kept, so a value the test or the code
    under test leaves behind is still counted."""
    for fixturedefs in item._fixtureinfo.name2fixturedefs.values():
        for fixturedef in fixturedefs:
            finalizers = fixturedef._finalizers
            if any(_spent(finalizer) for finalizer in finalizers):
                finalizers[:] = [finalizer for finalizer in finalizers if not _spent(finalizer)]


def _blocks():
    quickened = getattr(sys, "_getquickenedcount", None)
    return sys.getallocatedblocks() - (quickened() if quickened else 0)


def _foreign(value):
    """NumPy's values are handed to each run as they are: a release build
    of NumPy (scripts/check/debug-leaks-on builds one for the debug
    interpreter instead) changes reference counts without the debug
    interpreter's total seeing it, so copying its objects would look like
    a leak (or hide one)."""
    return type(value).__module__.partition(".")[0] == "numpy"


def _release_builds():
    """The loaded packages with extensions not built for this interpreter's
    debug ABI, whose reference counting its total does not see."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    found = []
    for name, module in list(sys.modules.items()):
        path = getattr(module, "__file__", None) or ""
        if path.endswith(".so") and not path.endswith(suffix) and name.partition(".")[0] not in found:
            found.append(name.partition(".")[0])
    return found


class _Examples:
    """The examples of one property-based test that passed, for replay."""

    def __init__(self, item):
        self.handle = item.obj.hypothesis
        self.original = self.handle.inner_test
        self.fixtures = set(item._fixtureinfo.argnames)
        self.recorded = []
        self.replayable = True

    def recorder(self, *args, **kwargs):
        drawn = {k: v for k, v in kwargs.items() if k not in self.fixtures}
        try:
            snapshot = copy.deepcopy((args, drawn))
        except Exception:  # noqa: BLE001 - anything not copyable is not replayable
            self.replayable = False
            snapshot = None
        result = self.original(*args, **kwargs)
        if snapshot is not None:
            self.recorded.append(snapshot)
        return result

    def __enter__(self):
        self.handle.inner_test = self.recorder
        return self

    def __exit__(self, *exc):
        self.handle.inner_test = self.original

    def replay(self, funcargs):
        fixtures = {k: funcargs[k] for k in self.fixtures if k in funcargs}
        for args, drawn in copy.deepcopy(self.recorded):
            self.original(*args, **drawn, **fixtures)


class _ChildProcesses:
    """Counts the child processes started: a test that runs its subject in
    a child process leaves nothing to measure in this one."""

    started = 0

    @classmethod
    def install(cls):
        original = subprocess.Popen.__init__

        def counting(self, *args, **kwargs):
            cls.started += 1
            original(self, *args, **kwargs)

        subprocess.Popen.__init__ = counting


class RefleakChecker:
    def __init__(self, warmups, runs):
        _ChildProcesses.install()
        self.warmups = warmups
        self.runs = runs
        self.checked = 0
        self.in_child = 0
        self.replayed = 0
        self.leaking = []
        self._repeating = None
        self._examples = None
        self._verdict = {}
        self._first = True
        # Deltas are stored as pre-made ints, so that storing one allocates
        # nothing inside the next measured window.
        self._pool = {}

    # -- one test -----------------------------------------------------------

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_protocol(self, item, nextitem):
        if not isinstance(item, pytest.Function):
            return None
        leaks = self._measure(item)
        if leaks is not None:
            self.checked += 1
            if leaks:
                self.leaking.append((item.nodeid, leaks))
                self._verdict[item.nodeid] = leaks
        item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
        self._repeating = item if self._examples_usable() else None
        try:
            runtestprotocol(item, nextitem=nextitem, log=True)
        finally:
            self._repeating = None
            self._examples = None
        item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
        return True

    def _examples_usable(self):
        return self._examples is not None and self._examples.replayable and self._examples.recorded

    def _measure(self, item):
        """The leaks found (an empty list for none), or None when a run did
        not pass and nothing could be measured."""
        # The first test also warms up pytest's own machinery.
        warmups = self.warmups + (10 if self._first else 0)
        self._first = False
        total = warmups + self.runs
        ref_deltas = [0] * total
        block_deltas = [0] * total
        pooled = self._pool.setdefault
        started = _ChildProcesses.started
        if hasattr(item.obj, "hypothesis"):
            with _Examples(item) as examples:
                if not self._passes(item):
                    return None
            self._examples = examples
            if self._examples_usable():
                self.replayed += 1
        else:
            # Already a repeated run: the values the logged run gets stay as
            # they were.
            self._repeating = item
            passed = self._passes(item)
            self._repeating = None
            if not passed:
                return None
        if _ChildProcesses.started != started:
            self.in_child += 1
            return None
        self._repeating = item
        try:
            _clear_caches()
            refs_before = sys.gettotalrefcount()
            blocks_before = _blocks()
            for k in range(total):
                if not self._passes(item):
                    return None
                _clear_caches()
                blocks_after = _blocks()
                refs_after = sys.gettotalrefcount()
                ref_deltas[k] = pooled(refs_after - refs_before, refs_after - refs_before)
                block_deltas[k] = pooled(blocks_after - blocks_before, blocks_after - blocks_before)
                refs_before = refs_after
                blocks_before = blocks_after
        finally:
            self._repeating = None
        refs, blocks = ref_deltas[warmups:], block_deltas[warmups:]
        leaks = []
        if all(delta >= 1 for delta in refs):
            leaks.append(f"references {refs}")
        if all(delta >= 1 for delta in blocks):
            leaks.append(f"memory blocks {blocks}")
        return leaks

    @staticmethod
    def _passes(item):
        # Tearing down towards the item's parent ends the item's own
        # fixtures and keeps those of the module and wider scopes.
        reports = runtestprotocol(item, nextitem=item.parent, log=False)
        _drop_spent_teardowns(item)
        # Captured output is kept on the item for the report of the run
        # that is logged; drop what the unlogged runs added.
        del item._report_sections[:]
        return all(report.passed for report in reports)

    # -- inside each run ----------------------------------------------------

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_call(self, item):
        """Repeated runs get their own copies of the parametrised values."""
        if self._repeating is not item or not hasattr(item, "callspec"):
            return
        for name in item.callspec.params:
            if name in item.funcargs and not _foreign(item.funcargs[name]):
                try:
                    item.funcargs[name] = copy.deepcopy(item.funcargs[name])
                except Exception:  # noqa: BLE001 - keep what cannot be copied
                    pass

    @pytest.hookimpl(tryfirst=True)
    def pytest_pyfunc_call(self, pyfuncitem):
        """Repeated runs of a property-based test replay its examples."""
        if self._repeating is not pyfuncitem or not self._examples_usable():
            return None
        self._examples.replay(pyfuncitem.funcargs)
        return True

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_makereport(self, item, call):
        outcome = yield
        report = outcome.get_result()
        leaks = self._verdict.pop(item.nodeid, None) if call.when == "call" else None
        if leaks and report.passed:
            report.outcome = "failed"
            report.longrepr = f"leaks over {self.runs} measured runs: " + ", ".join(leaks)

    # -- the session --------------------------------------------------------

    def pytest_terminal_summary(self, terminalreporter):
        for nodeid, leaks in self.leaking:
            terminalreporter.write_line(f"LEAK {nodeid}: " + ", ".join(leaks))
        terminalreporter.write_line(
            f"refleaks: {self.checked} tests checked, {len(self.leaking)} leaking "
            f"({self.warmups} warm-up and {self.runs} measured runs each; "
            f"{self.replayed} property-based tests replayed their examples; "
            f"{self.in_child} tests not measured: their subject runs in a child process)"
        )
        for name in _release_builds():
            terminalreporter.write_line(
                f"refleaks: {name} is a release build: the references its own code takes and drops "
                "are not counted, and a test that uses it may show a steady growth that is no leak"
            )


def checker_from(setting):
    """The checker for VESK_REFLEAK="WARMUPS:RUNS", or None without a
    debug interpreter."""
    if not hasattr(sys, "gettotalrefcount"):
        return None
    warmups, _, runs = setting.partition(":")
    return RefleakChecker(int(warmups or 3), int(runs or 3))
