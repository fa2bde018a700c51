#!/usr/bin/env python3
"""Runs the test ICD through the real Vulkan loader with korva-sim preloaded.

For each scenario it writes the ICD manifest (VK_DRIVER_FILES) and the korva-sim scenario, runs
the loader test program with what it must find (the PCI ids and product names of the GPUs the
driver takes, the timeline and submit modes of their devices), and, where vulkaninfo is given
(it exists for x86-64 only), checks that vulkaninfo lists the ICD's instance extensions and the
scenario's physical devices. It also checks, from the loader's own log, that the loader found
the manifest and negotiated the interface with the ICD.

Usage: run_loader_tests.py --icd LIB --program PROG --sim LIB --pci-ids JSON [--asan LIB]
                           [--vulkaninfo PROG]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Timeline and submit modes of the runtime device.
TIMELINE = {"NONE": 0, "EMULATED": 1, "ASSISTED": 2, "NATIVE": 3}
SUBMIT = {"IMMEDIATE": 0, "DEFERRED": 1, "THREADED": 2, "THREADED_ON_DEMAND": 3}

INSTANCE_EXTENSIONS = ["VK_EXT_debug_report", "VK_EXT_debug_utils",
                       "VK_KHR_get_physical_device_properties2"]

# Two GPUs the driver takes (one per kernel driver), one of a later generation and one of another
# PCI vendor, which it refuses.
TWO_TAKEN = """
[device]
pci_id = 0x7010
kmd = vexa
[device]
pci_id = {tfl}
kmd = zq
[device]
description = gfx9_gt2
[device]
description = tfl_gt2
vendor_id = 0x1234
"""

NO_TIMELINES = """
[device]
pci_id = 0x7010
timeline_syncobj = off
"""


class Runner:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="ticd-")
        self.failures = []
        with open(args.pci_ids, encoding="utf-8") as f:
            table = json.load(f)
        self.names = {int(d["pci_id"], 16): d["name"] for d in table["devices"]}
        # A Tarnfell id whose product name has no model-number placeholder.
        self.tfl = next(int(d["pci_id"], 16) for d in table["devices"]
                        if d["description"] == "tfl_gt2" and "XXX" not in d["name"])
        manifest = os.path.join(self.tmp, "test_icd.json")
        with open(manifest, "w", encoding="utf-8") as f:
            json.dump({"file_format_version": "1.0.0",
                       "ICD": {"library_path": os.path.abspath(args.icd),
                               "api_version": "1.3.0"}}, f)
        self.manifest = manifest

    def env(self, scenario_name, scenario, extra=None, leaks=True):
        path = os.path.join(self.tmp, scenario_name + ".scn")
        with open(path, "w", encoding="utf-8") as f:
            f.write(scenario)
        env = dict(os.environ)
        for var in ("VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_INSTANCE_LAYERS",
                    "VK_LOADER_LAYERS_ENABLE", "KORVA_STUB_GPU_JSON", "KORVA_NO_HW",
                    "ZORN_VK_ENABLE_SUBMIT_THREAD"):
            env.pop(var, None)
        env["VK_DRIVER_FILES"] = self.manifest
        env["VK_LOADER_LAYERS_DISABLE"] = "~all~"
        env["KORVA_SIM_SCENARIO"] = path
        preload = [self.args.asan] if self.args.asan else []
        preload.append(os.path.abspath(self.args.sim))
        env["LD_PRELOAD"] = " ".join(preload)
        # Leaks are looked for in our own program; vulkaninfo is not built with the sanitizer
        # runtime's leak checks in mind.
        env["ASAN_OPTIONS"] = "detect_leaks=1" if leaks else "detect_leaks=0"
        env["TICD_LIBRARY"] = os.path.abspath(self.args.icd)
        env.update(extra or {})
        return env

    def check(self, what, ok, detail=""):
        status = "ok" if ok else "FAILED"
        print(f"{status}: {what}")
        if not ok:
            print(detail)
            self.failures.append(what)

    def program(self, name, scenario, ids, timeline, submit, extra=None, gtest_filter=None):
        env = self.env(name, scenario, extra)
        env["TICD_EXPECT_PCI_IDS"] = ",".join(hex(i) for i in ids)
        env["TICD_EXPECT_NAMES"] = "|".join(self.names[i] for i in ids)
        env["TICD_EXPECT_TIMELINE"] = str(TIMELINE[timeline])
        env["TICD_EXPECT_SUBMIT"] = str(SUBMIT[submit])
        argv = [self.args.program]
        if gtest_filter:
            argv.append(f"--gtest_filter={gtest_filter}")
        p = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=300)
        self.check(f"loader test, {name}", p.returncode == 0, p.stdout[-6000:] + p.stderr[-4000:])

    def loader_log(self):
        # The loader's log names the manifest and the library; the dynamic linker's log shows
        # the loader resolving the negotiation entry point in the ICD.
        env = self.env("log", TWO_TAKEN.format(tfl=hex(self.tfl)),
                       {"VK_LOADER_DEBUG": "driver", "LD_DEBUG": "bindings"})
        p = subprocess.run([self.args.program, "--gtest_filter=Loader.TheInterfaceVersion*"],
                           env=env, capture_output=True, text=True, timeout=120)
        log = p.stdout + p.stderr
        icd = os.path.abspath(self.args.icd)
        negotiation = [ln for ln in log.splitlines()
                       if "`vk_icdNegotiateLoaderICDInterfaceVersion'" in ln and icd in ln]
        self.check("the loader finds the manifest and loads the ICD",
                   p.returncode == 0 and f"Found ICD manifest file {self.manifest}" in log and
                   f"Searching for ICD drivers named {icd}" in log, log[-3000:])
        self.check("the loader negotiates the interface with the ICD", bool(negotiation),
                   log[-3000:])

    def vulkaninfo(self):
        scenario = TWO_TAKEN.format(tfl=hex(self.tfl))
        env = self.env("vulkaninfo", scenario, leaks=False)
        p = subprocess.run([self.args.vulkaninfo, "--summary"], env=env, capture_output=True,
                           text=True, timeout=300)
        out = p.stdout
        self.check("vulkaninfo --summary runs", p.returncode == 0, out[-4000:] + p.stderr[-4000:])
        for ext in INSTANCE_EXTENSIONS:
            self.check(f"vulkaninfo lists {ext}", ext in out, out[-4000:])
        for pci in (0x7010, self.tfl):
            self.check(f"vulkaninfo lists {self.names[pci]}", self.names[pci] in out, out[-4000:])
            self.check(f"vulkaninfo shows device id {pci:#x}", f"{pci:#x}" in out.lower(),
                       out[-4000:])
        self.check("vulkaninfo lists two GPUs", "GPU1" in out and "GPU2" not in out, out[-4000:])
        self.check("vulkaninfo shows the driver name", "korva test ICD" in out, out[-4000:])
        # The full report walks every property and feature structure the device offers.
        p = subprocess.run([self.args.vulkaninfo], env=env, capture_output=True, text=True,
                           timeout=300)
        self.check("vulkaninfo full report runs", p.returncode == 0,
                   p.stdout[-4000:] + p.stderr[-4000:])
        self.check("vulkaninfo reports the Vulkan 1.2 properties",
                   "VkPhysicalDeviceVulkan12Properties" in p.stdout, p.stdout[-4000:])

    def run(self):
        two = TWO_TAKEN.format(tfl=hex(self.tfl))
        self.program("two GPUs", two, [0x7010, self.tfl], "ASSISTED", "THREADED_ON_DEMAND")
        self.program("submit thread off", two, [0x7010, self.tfl], "ASSISTED", "IMMEDIATE",
                     {"ZORN_VK_ENABLE_SUBMIT_THREAD": "0"},
                     gtest_filter="Loader.TimelineAndSubmitModes*")
        self.program("submit thread on", two, [0x7010, self.tfl], "ASSISTED", "THREADED",
                     {"ZORN_VK_ENABLE_SUBMIT_THREAD": "1"},
                     gtest_filter="Loader.TimelineAndSubmitModes*")
        self.program("no kernel timelines", NO_TIMELINES, [0x7010], "EMULATED", "DEFERRED")
        self.loader_log()
        if self.args.vulkaninfo:
            self.vulkaninfo()
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            return 1
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--icd", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--pci-ids", required=True)
    ap.add_argument("--asan", default="")
    ap.add_argument("--vulkaninfo", default="")
    runner = Runner(ap.parse_args())
    try:
        status = runner.run()
    finally:
        shutil.rmtree(runner.tmp, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
