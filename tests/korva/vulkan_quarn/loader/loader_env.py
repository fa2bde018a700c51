"""The environment in which the loader scripts run a program through the real Vulkan loader on
korva-sim: the driver's manifest alone, no loader layers, the scenario, a home of the run's own,
the shader disk cache off, and korva-sim (after the sanitizer runtime, when given) preloaded."""

import os


def loader_environment(manifest, sim, asan, scenario, home, detect_leaks):
    env = dict(os.environ)
    for var in ("VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_INSTANCE_LAYERS", "KORVA_DEBUG",
                "QUARN_DEBUG"):
        env.pop(var, None)
    env["VK_DRIVER_FILES"] = os.path.abspath(manifest)
    env["VK_LOADER_LAYERS_DISABLE"] = "~all~"
    env["KORVA_SIM_SCENARIO"] = scenario
    env["HOME"] = home
    env["ZORN_SHADER_CACHE_DISABLE"] = "true"
    env["ASAN_OPTIONS"] = f"detect_leaks={1 if detect_leaks else 0}"
    env["LD_PRELOAD"] = " ".join(p for p in [asan, os.path.abspath(sim)] if p)
    return env
