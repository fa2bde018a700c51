#!/usr/bin/env python3
"""The files a driver reads its configuration from, watched from outside with strace.

Without DRIRC_CONFIGDIR: /usr/local/share/drirc.d, then /usr/local/etc/drirc, then
$HOME/.drirc. With it: the .conf files of that directory in alphabetical order, then
$HOME/.drirc, and nothing under /usr/local. Also checks that executable matching uses the
process name unless ZORN_DRICONF_EXECUTABLE_OVERRIDE names another executable.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

CONF = """<?xml version="1.0"?>
<driconf>
  <device driver="quarn">
    <application executable="{exe}"><option name="probe_exe" value="true"/></application>
    <application><option name="probe_int" value="{value}"/></application>
  </device>
</driconf>
"""


def run_probe(probe, env, trace):
    full = {k: v for k, v in os.environ.items()
            if k not in ("DRIRC_CONFIGDIR", "ZORN_PROCESS_NAME", "ZORN_DRICONF_EXECUTABLE_OVERRIDE")}
    full.update(env)
    cmd = [probe]
    if trace:
        # The leak checker of sanitizer builds cannot run under ptrace.
        full["ASAN_OPTIONS"] = (full.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        cmd = ["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace] + cmd
    out = subprocess.run(cmd, env=full, stdout=subprocess.PIPE, check=True).stdout.decode()
    return dict(kv.split("=") for kv in out.split())


def opened(trace, interesting):
    paths = []
    with open(trace) as f:
        for line in f:
            m = re.search(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)"', line)
            if m and any(m.group(1).startswith(p) for p in interesting):
                paths.append(m.group(1))
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="zorn_driconf_") as tmp:
        home = os.path.join(tmp, "home")
        confdir = os.path.join(tmp, "conf.d")
        os.makedirs(home)
        os.makedirs(confdir)
        with open(os.path.join(home, ".drirc"), "w") as f:
            f.write(CONF.format(exe="nobody", value=3))
        for name, value in (("20-b.conf", 2), ("10-a.conf", 1), ("30-c.conf.bak", 9)):
            with open(os.path.join(confdir, name), "w") as f:
                f.write(CONF.format(exe="nobody", value=value))
        trace = os.path.join(tmp, "trace")
        interesting = ("/usr/local/share/drirc.d", "/usr/local/etc/drirc", tmp)

        # The system locations, then the home file.
        values = run_probe(args.probe, {"HOME": home}, trace)
        paths = opened(trace, interesting)
        expect(paths[:1] == ["/usr/local/share/drirc.d"], "system directory first: %s" % paths)
        expect("/usr/local/etc/drirc" in paths and
               paths.index("/usr/local/etc/drirc") < paths.index(home + "/.drirc"),
               "system file before the home file: %s" % paths)
        expect(paths[-1] == home + "/.drirc", "home file last: %s" % paths)
        expect(values["probe_int"] == "3", "home file value: %s" % values)

        # DRIRC_CONFIGDIR replaces both system locations; the home file is still read.
        values = run_probe(args.probe, {"HOME": home, "DRIRC_CONFIGDIR": confdir}, trace)
        paths = opened(trace, interesting)
        expect(paths == [confdir, confdir + "/10-a.conf", confdir + "/20-b.conf", home + "/.drirc"],
               "configuration directory order: %s" % paths)
        expect(values["probe_int"] == "3", "home file overrides the directory: %s" % values)
        values = run_probe(args.probe, {"HOME": os.path.join(tmp, "none"), "DRIRC_CONFIGDIR": confdir},
                           None)
        expect(values["probe_int"] == "2", "later directory file wins: %s" % values)

        # Executable matching: the process name, unless overridden.
        exe = os.path.basename(args.probe)
        with open(os.path.join(confdir, "40-exe.conf"), "w") as f:
            f.write(CONF.format(exe=exe, value=4))
        base = {"HOME": os.path.join(tmp, "none"), "DRIRC_CONFIGDIR": confdir}
        cases = (({}, "1"), ({"ZORN_PROCESS_NAME": "other"}, "0"),
                 ({"ZORN_PROCESS_NAME": "other", "ZORN_DRICONF_EXECUTABLE_OVERRIDE": exe}, "1"),
                 ({"ZORN_DRICONF_EXECUTABLE_OVERRIDE": "other"}, "0"))
        for extra, want in cases:
            values = run_probe(args.probe, dict(base, **extra), None)
            expect(values["probe_exe"] == want, "executable match with %s: %s" % (extra, values))

    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
