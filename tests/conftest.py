import os

import pytest
from hypothesis import HealthCheck, settings

# Profiles for the long checks (choose with --hypothesis-profile=NAME):
# under the sanitizers every example is several times slower, and the leak
# hunt runs each test several times and needs the same examples each time.
settings.register_profile(
    "sanitizer",
    max_examples=50,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
# The compiler matrix runs the suite once per compiler: the properties get
# fewer examples there, since the default run already searches widely.
settings.register_profile(
    "matrix",
    max_examples=30,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile(
    "refleak",
    max_examples=25,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.differing_executors],
)


@pytest.hookimpl(trylast=True)
def pytest_configure(config):
    # VESK_FIXED_EXAMPLES=1 (CI): the profile in use, with the same examples
    # in every run, so that a tree passes or fails CI the same way each time;
    # other runs search anew.
    if os.environ.get("VESK_FIXED_EXAMPLES"):
        settings.register_profile("fixed", settings.default, derandomize=True, database=None)
        settings.load_profile("fixed")
    setting = os.environ.get("VESK_REFLEAK")
    if setting:
        from refleak_plugin import checker_from

        checker = checker_from(setting)
        if checker is not None:
            config.pluginmanager.register(checker, "vesk-refleak")


def pytest_collection_modifyitems(config, items):
    """VESK_MAX_EXAMPLES=N caps every property test at N examples, also
    those whose own settings ask for more: the long checks (the compiler
    matrix, the sanitizers, the leak hunt) run the suite many times over,
    and the default run already searches widely."""
    cap = os.environ.get("VESK_MAX_EXAMPLES")
    if not cap:
        return
    for item in items:
        test = getattr(item, "obj", None)
        inner = getattr(getattr(test, "hypothesis", None), "inner_test", None)
        if inner is None:
            continue
        current = getattr(test, "_hypothesis_internal_use_settings", None) or settings()
        if current.max_examples > int(cap):
            test._hypothesis_internal_use_settings = settings(current, max_examples=int(cap))
