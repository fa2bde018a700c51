#!/usr/bin/env python3
"""Runs the driver through the real Vulkan loader with korva-sim preloaded.

The report program (driver_loader_report) prints what the loader gets from the driver; this
script checks it for a set of scenarios: the instance's extensions and layers, the probe of
every generation, the support warnings, a missing kernel feature, queue families with
QUARN_QUEUE_OVERRIDE, options from a configuration file and the environment, and the
pipeline-cache UUID recomputed from the library's build-id with b3sum. Where vulkaninfo is given
(it exists for x86-64 only), `vulkaninfo --json` of a generation 7, 7.5 and 8 device must equal
the goldens once the values that depend on the build's identity are masked; the format and
image-format properties of every format, tiling and usage on those three devices must equal
theirs. --update rewrites the goldens.

Usage: run_driver_loader_tests.py --library LIB --manifest JSON --program PROG --sim LIB
           --registry DIR --golden DIR [--asan LIB] [--vulkaninfo PROG] [--update]
           [--build-dir DIR --cmake CMAKE]
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OUR_INSTANCE_EXTENSIONS = [
    "VK_KHR_device_group_creation", "VK_KHR_display", "VK_KHR_external_fence_capabilities",
    "VK_KHR_external_memory_capabilities", "VK_KHR_external_semaphore_capabilities",
    "VK_KHR_get_display_properties2", "VK_KHR_get_physical_device_properties2",
    "VK_KHR_get_surface_capabilities2", "VK_KHR_surface", "VK_KHR_surface_maintenance1",
    "VK_KHR_surface_protected_capabilities", "VK_KHR_wayland_surface", "VK_KHR_xcb_surface",
    "VK_KHR_xlib_surface", "VK_EXT_acquire_drm_display", "VK_EXT_acquire_xlib_display",
    "VK_EXT_debug_report", "VK_EXT_debug_utils", "VK_EXT_direct_mode_display",
    "VK_EXT_display_surface_counter", "VK_EXT_headless_surface", "VK_EXT_surface_maintenance1",
]

# Queue flags as numbers: graphics 1, compute 2, transfer 4, video decode 0x20, encode 0x40.
GCT, GT, CT, DEC, ENC = 7, 5, 6, 32, 64


# The top of the source tree (this file is tests/korva/vulkan_quarn/loader/).
TREE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), *[".."] * 4))


def scenario(*descriptions, extra=""):
    out = ""
    for d in descriptions:
        out += f"[device]\ndescription = {d}\n"
    return out + extra


class Runner:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="ozk-loader-")
        self.failures = []
        self.build_id = self.read_build_id()

    def read_build_id(self):
        out = subprocess.run(["readelf", "-n", self.args.library], capture_output=True,
                             text=True, check=True).stdout
        m = re.search(r"Build ID: ([0-9a-f]+)", out)
        return bytes.fromhex(m.group(1)) if m else b""

    def check(self, what, ok, detail=""):
        print(f"{'ok' if ok else 'FAILED'}: {what}")
        if not ok:
            print(detail[-6000:])
            self.failures.append(what)

    def env(self, name, text, extra=None, leaks=True):
        path = os.path.join(self.tmp, name.replace(" ", "_") + ".scn")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        env = dict(os.environ)
        for var in ("VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_INSTANCE_LAYERS",
                    "VK_LOADER_LAYERS_ENABLE", "KORVA_STUB_GPU_JSON", "KORVA_NO_HW",
                    "QUARN_QUEUE_OVERRIDE", "ZORN_VK_IGNORE_CONFORMANCE_WARNING", "no_16bit",
                    "QUARN_DEBUG", "KORVA_DEBUG", "DRIRC_CONFIGDIR", "QUARN_ALWAYS_BINDLESS"):
            env.pop(var, None)
        env["VK_DRIVER_FILES"] = os.path.abspath(self.args.manifest)
        env["VK_LOADER_LAYERS_DISABLE"] = "~all~"
        env["KORVA_SIM_SCENARIO"] = path
        env["HOME"] = self.tmp
        env["ZORN_SHADER_CACHE_DISABLE"] = "true"
        preload = [self.args.asan] if self.args.asan else []
        preload.append(os.path.abspath(self.args.sim))
        env["LD_PRELOAD"] = " ".join(preload)
        env["ASAN_OPTIONS"] = "detect_leaks=1" if leaks else "detect_leaks=0"
        env.update(extra or {})
        return env

    def report(self, name, text, extra=None, argv=()):
        p = subprocess.run([self.args.program, *argv], env=self.env(name, text, extra),
                           capture_output=True, text=True, timeout=120)
        self.check(f"{name}: the report program runs", p.returncode == 0, p.stdout + p.stderr)
        lines = p.stdout.splitlines()
        return lines, p.stderr

    @staticmethod
    def value(lines, key):
        for ln in lines:
            if ln.startswith(key + " "):
                return ln[len(key) + 1:]
        return None

    def expected_pipeline_cache_uuid(self, pci_id, flags):
        data = self.build_id[:32] + pci_id.to_bytes(2, "little") + bytes(flags)
        out = subprocess.run(["b3sum", "--no-names", "-"], input=data, capture_output=True,
                             check=True).stdout.decode()
        return out.strip()[:32]

    # -----------------------------------------------------------------------------------------

    def instance_and_one_gpu(self):
        lines, err = self.report("one gpu", scenario("vmr_gt2"))
        listed = {ln.split()[1] for ln in lines if ln.startswith("instance-extension ")}
        # This loader drops the instance extensions it does not know itself.
        known_to_loader = [e for e in OUR_INSTANCE_EXTENSIONS if e != "VK_KHR_surface_maintenance1"]
        missing = [e for e in known_to_loader if e not in listed]
        self.check("the loader lists the driver's instance extensions", not missing, str(missing))
        self.check("no layers (count query)", self.value(lines, "layers") == "0 0",
                   "\n".join(lines))
        self.check("one physical device", self.value(lines, "enumerate") == "0 1", err)
        self.check("Vulkan 1.3.352", self.value(lines, "device 0 api") == "0x00403160")
        self.check("render family and the video pair",
                   self.value(lines, "device 0 families") == f"{GCT}:1,{DEC}:1,{ENC}:1",
                   str(self.value(lines, "device 0 families")))
        # Venmoor shares the CPU cache.
        self.check("memory types with a shared cache",
                   self.value(lines, "device 0 types") == "1,15", str(lines))
        heaps = self.value(lines, "device 0 heaps").split()
        self.check("one heap of whole MiB", heaps[0] == "1" and int(heaps[2]) % (1 << 20) == 0)
        self.check("no support warning for generation 8", "support is incomplete" not in err, err)

    def every_generation(self):
        text = scenario("mgt_gt2", "lwd", "tfl_gt2", "vmr_gt3", "smr")
        lines, err = self.report("every generation", text)
        self.check("five devices", self.value(lines, "enumerate") == "0 5", "\n".join(lines) + err)
        for warning in ("Mossgate", "Lurnwold", "Tarnfell"):
            self.check(f"{warning} warning", f"{warning} Vulkan support is incomplete" in err, err)
        # Lurnwold and Sallowmere have no shared cache: flushed memory types.
        self.check("Lurnwold's memory types", self.value(lines, "device 1 types") == "11,7")
        # The pipeline-cache UUID: BLAKE3 of the build-id, the PCI id and three switches
        # (always bindless, 64-bit buffer access, bindless samplers).
        flags = {0: (0, 0, 0), 1: (0, 0, 0), 2: (0, 0, 0), 3: (0, 1, 1), 4: (0, 0, 1)}
        for i, f in flags.items():
            pci = int(self.value(lines, f"device {i} id"), 16)
            want = self.expected_pipeline_cache_uuid(pci, f)
            got = self.value(lines, f"device {i} pipelineCacheUUID")
            self.check(f"device {i}: pipeline-cache UUID from the build-id with b3sum",
                       got == want, f"{got} != {want}")
        lines, err = self.report("silenced warnings", text,
                                 {"ZORN_VK_IGNORE_CONFORMANCE_WARNING": "1"})
        self.check("warnings silenced", "support is incomplete" not in err, err)
        lines, _ = self.report("always bindless", scenario("vmr_gt2"),
                               {"QUARN_ALWAYS_BINDLESS": "1"})
        pci = int(self.value(lines, "device 0 id"), 16)
        self.check("QUARN_ALWAYS_BINDLESS enters the pipeline-cache UUID",
                   self.value(lines, "device 0 pipelineCacheUUID") ==
                   self.expected_pipeline_cache_uuid(pci, (1, 1, 1)))

    def refused(self):
        # A device the driver cannot use is left out with its reason; the one beside it is listed.
        for name, text, reason in (
                ("no softpin", "[device]\ndescription = vmr_gt2\nparam.37 = 0\n", "kernel missing softpin"),
                ("zq", "[device]\ndescription = vmr_gt2\nkmd = zq\n", "submits through vexa only")):
            lines, _ = self.report(name, text + scenario("vmr_gt3"))
            self.check(f"{name}: the other device is listed",
                       self.value(lines, "enumerate") == "0 1" and
                       self.value(lines, "device 0 name") == "Korva Venmoor GT3", "\n".join(lines))
            said = [i for i, ln in enumerate(lines)
                    if reason in ln and "renderD128 is not listed" in ln]
            self.check(f"{name}: with the reason the first is not", said, "\n".join(lines))
            # The message names the source file that made it, from the top of the tree.
            source = lines[said[0] - 1] if said and said[0] > 0 else ""
            path = source.removeprefix("message-source ").rsplit(":", 1)[0]
            self.check(f"{name}: the message names a source file of the tree ({source})",
                       source.startswith("message-source src/") and
                       os.path.isfile(os.path.join(TREE, path)), source)
        lines, _ = self.report("other vendor", "[device]\ndescription = vmr_gt2\nvendor_id = 0x1234\n")
        self.check("another vendor's GPU is not listed",
                   self.value(lines, "enumerate").endswith(" 0") and
                   self.value(lines, "device 0 id") is None, "\n".join(lines))

    def queue_override(self):
        lines, err = self.report("queue override", scenario("vmr_gt2"),
                                 {"QUARN_QUEUE_OVERRIDE": "gc=2,g=1,x=3"})
        self.check("QUARN_QUEUE_OVERRIDE shapes the families",
                   self.value(lines, "device 0 families") == f"{GCT}:2,{GT}:1,{DEC}:1,{ENC}:1",
                   str(self.value(lines, "device 0 families")))
        self.check("an unknown token is warned about",
                   "Ignoring unsupported OZK_QUEUE_OVERRIDE token: x=3" in err, err)
        lines, err = self.report("queue override too many", scenario("vmr_gt2"),
                                 {"QUARN_QUEUE_OVERRIDE": "gc=1,g=1,c=1,v=1"})
        self.check("five families do not fit: the video pair is refused",
                   self.value(lines, "device 0 families") == f"{GCT}:1,{GT}:1,{CT}:1" and
                   "no room for the video queue families" in err, err)

    def options(self):
        lines, err = self.report("no_16bit from the environment", scenario("vmr_gt2"),
                                 {"no_16bit": "true"})
        self.check("an environment variable named like an option overrides it",
                   self.value(lines, "device 0 shaderInt8") == "0" and
                   "ATTENTION: default value of option no_16bit overridden by environment." in err,
                   err)
        conf = os.path.join(self.tmp, "drirc")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "10-quarn.conf"), "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0"?>\n<driconf><device driver="quarn">'
                    '<application name="t" application_name_match="^no16$">'
                    '<option name="no_16bit" value="true"/></application>'
                    '</device></driconf>\n')
        extra = {"DRIRC_CONFIGDIR": conf}
        lines, _ = self.report("no_16bit from a file", scenario("vmr_gt2"), extra, ["no16"])
        self.check("the configuration file sets no_16bit for its application",
                   self.value(lines, "device 0 shaderInt8") == "0")
        lines, _ = self.report("another application", scenario("vmr_gt2"), extra, ["other"])
        self.check("another application keeps the default",
                   self.value(lines, "device 0 shaderInt8") == "1")
        lines, _ = self.report("idTech", scenario("vmr_gt2"), None, ["game", "idTech"])
        self.check("depth bounds for the idTech engine",
                   self.value(lines, "device 0 depthBounds") == "1")

    # -----------------------------------------------------------------------------------------
    # vulkaninfo --json goldens

    def normalise(self, doc, driver_id):
        """The report without what depends on the build's identity or the date. vulkaninfo
        prints the driver id through a name table of its own; the golden holds the number that
        the driver reports to the loader."""

        def walk(v):
            if isinstance(v, dict):
                out = {}
                for k, x in v.items():
                    if k == "pipelineCacheUUID":
                        out[k] = "depends on the build-id"
                    elif k == "driverUUID":
                        out[k] = "depends on the source revision"
                    elif k == "driverID" and isinstance(x, str):
                        out[k] = driver_id
                    else:
                        out[k] = walk(x)
                return out
            if isinstance(v, list):
                return [walk(x) for x in v]
            return v

        doc = dict(doc)
        doc.pop("profiles", None)
        return walk(doc)

    def vulkaninfo(self):
        for name, desc in (("gen7", "mgt_gt2"), ("gen75", "tfl_gt2"), ("gen8", "vmr_gt2")):
            work = tempfile.mkdtemp(dir=self.tmp)
            p = subprocess.run([self.args.vulkaninfo, "--json"], cwd=work,
                               env=self.env("vulkaninfo " + name, scenario(desc), leaks=False),
                               capture_output=True, text=True, timeout=300)
            files = glob.glob(os.path.join(work, "VP_VULKANINFO_*.json"))
            self.check(f"vulkaninfo --json, {name}", p.returncode == 0 and len(files) == 1,
                       p.stdout + p.stderr)
            # The plain report, as the main job prints it, asks for more than the JSON does
            # (device-group presentation among it).
            text = subprocess.run([self.args.vulkaninfo], cwd=work,
                                  env=self.env("vulkaninfo text " + name, scenario(desc),
                                               leaks=False),
                                  capture_output=True, text=True, timeout=300)
            self.check(f"vulkaninfo, {name}", text.returncode == 0, text.stdout[-2000:] + text.stderr)
            if not files:
                continue
            lines, _ = self.report("driver id " + name, scenario(desc))
            driver_id = int(self.value(lines, "device 0 driverID"))
            self.check(f"{name}: driver id 6", driver_id == 6)
            with open(files[0], encoding="utf-8") as f:
                got = self.normalise(json.load(f), driver_id)
            golden = os.path.join(self.args.golden, f"vulkaninfo_{name}.json")
            if self.args.update:
                with open(golden, "w", encoding="utf-8") as f:
                    json.dump(got, f, indent=1, sort_keys=True)
                    f.write("\n")
                continue
            with open(golden, encoding="utf-8") as f:
                want = json.load(f)
            diff = ""
            if got != want:
                a = json.dumps(want, indent=1, sort_keys=True).splitlines()
                b = json.dumps(got, indent=1, sort_keys=True).splitlines()
                import difflib
                diff = "\n".join(difflib.unified_diff(a, b, "golden", "vulkaninfo", lineterm=""))
            self.check(f"vulkaninfo --json, {name}, equals its golden", got == want, diff)

    def image_formats(self):
        """Format properties, and image-format properties for every format, tiling and single
        usage of a 2D image, through the loader on a generation 7, 7.5 and 8 device, equal
        their goldens."""
        for name, desc in (("gen7", "mgt_gt2"), ("gen75", "tfl_gt2"), ("gen8", "vmr_gt2")):
            lines, _ = self.report("image formats " + name, scenario(desc),
                                   extra={"OZK_REPORT_IMAGE_FORMATS": "1"})
            got = [ln for ln in lines if ln.startswith("image-format ")]
            golden = os.path.join(self.args.golden, f"image_formats_{name}.txt")
            if self.args.update:
                with open(golden, "w", encoding="utf-8") as f:
                    f.write("\n".join(got) + "\n")
                continue
            with open(golden, encoding="utf-8") as f:
                want = f.read().splitlines()
            import difflib
            diff = "\n".join(difflib.unified_diff(want, got, "golden", "report", lineterm=""))
            self.check(f"image formats, {name}, equal their golden", got == want, diff)

    def installed(self):
        """cmake --install puts the library and a manifest naming it under the prefix, and the
        loader finds the GPU through that manifest."""
        prefix = os.path.join(self.tmp, "prefix")
        p = subprocess.run([self.args.cmake, "--install", self.args.build_dir, "--prefix", prefix],
                           capture_output=True, text=True, timeout=300)
        self.check("cmake --install", p.returncode == 0, p.stdout + p.stderr)
        manifests = glob.glob(os.path.join(prefix, "share", "vulkan", "icd.d", "*.json"))
        self.check("one manifest in share/vulkan/icd.d", len(manifests) == 1, str(manifests))
        if len(manifests) != 1:
            return
        with open(manifests[0], encoding="utf-8") as f:
            library = json.load(f)["ICD"]["library_path"]
        self.check("the manifest names the installed library",
                   library.startswith(prefix + "/") and os.path.exists(library), library)
        saved = self.args.manifest
        self.args.manifest = manifests[0]
        lines, _ = self.report("installed", scenario("vmr_gt2"))
        self.args.manifest = saved
        self.check("the loader opens the installed driver",
                   self.value(lines, "enumerate") == "0 1", "\n".join(lines))

    def memory(self):
        # The host-visible type of a GPU that shares the CPU cache, and the cached type that
        # needs flushes of one that does not.
        for desc, type_index in (("vmr_gt2", "1"), ("smr", "0")):
            lines, err = self.report("memory " + desc, scenario(desc),
                                     {"OZK_REPORT_MEMORY": type_index})
            want = {"create-device": "0", "allocate": "0", "map": "0", "flush": "0",
                    "invalidate": "0", "export": "0", "import": "0", "imported-byte": "0x6b",
                    "usage-before": "0", "usage-allocated": str(1 << 20), "usage-after": "0"}
            for key, value in want.items():
                got = self.value(lines, "memory " + key)
                self.check(f"{desc}: device memory {key}", got == value,
                           f"{got} != {value}\n" + "\n".join(lines[-20:]) + err[-2000:])
            # A 5-byte uniform buffer bound 4096 bytes into the allocation; events start reset
            # (4), read set (3) after vkSetEvent; sparse binding is refused (-8).
            want = {"buffer create": "0", "buffer requirements": "5 64", "buffer bind": "0",
                    "buffer address-in-memory": "4096", "event create": "0",
                    "event initial": "4", "event set": "3", "event reset": "4",
                    "sparse bind": "-8"}
            for key, value in want.items():
                got = self.value(lines, key)
                self.check(f"{desc}: {key}", got == value,
                           f"{got} != {value}\n" + "\n".join(lines[-20:]) + err[-2000:])

    def first_submission(self):
        # Every step succeeds, with no leak and no descriptor left open (the sanitizer's leak
        # check runs at exit), on a softpin and on a relocation-mode GPU.
        steps = ["create-instance", "enumerate", "create-device", "allocate-memory", "map-memory",
                 "create-command-pool", "allocate-command-buffer", "begin-command-buffer",
                 "end-command-buffer", "create-fence", "queue-submit2", "wait-for-fence",
                 "fence-status", "device-wait-idle"]
        for desc in ("vmr_gt2", "tfl_gt2"):
            p = subprocess.run([self.args.submit_program],
                               env=self.env("submit " + desc, scenario(desc)),
                               capture_output=True, text=True, timeout=120)
            lines = p.stdout.splitlines()
            self.check(f"{desc}: the first submission runs", p.returncode == 0,
                       p.stdout + p.stderr)
            for key in steps:
                self.check(f"{desc}: {key}", self.value(lines, key) == "0",
                           "\n".join(lines) + p.stderr[-2000:])
            self.check(f"{desc}: done", lines[-1:] == ["done"], p.stdout)

    def run(self):
        self.check("the library has a build-id of at least 20 bytes", len(self.build_id) >= 20)
        if self.args.submit_program:
            self.first_submission()
        self.instance_and_one_gpu()
        self.every_generation()
        self.refused()
        self.queue_override()
        self.options()
        self.memory()
        self.image_formats()
        if self.args.vulkaninfo:
            self.vulkaninfo()
        if self.args.build_dir:
            self.installed()
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            return 1
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--library", required=True)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--submit-program", default="")
    ap.add_argument("--registry", required=True)
    ap.add_argument("--golden", required=True)
    ap.add_argument("--asan", default="")
    ap.add_argument("--vulkaninfo", default="")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--build-dir", default="", help="install this build and check the result")
    ap.add_argument("--cmake", default="cmake")
    runner = Runner(ap.parse_args())
    try:
        status = runner.run()
    finally:
        shutil.rmtree(runner.tmp, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
