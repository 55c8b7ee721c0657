import os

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


def pytest_configure(config):
    setting = os.environ.get("VESK_REFLEAK")
    if setting:
        from refleak_plugin import checker_from

        checker = checker_from(setting)
        if checker is not None:
            config.pluginmanager.register(checker, "vesk-refleak")
