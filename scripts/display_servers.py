"""Private display servers for windowed programs (scripts/vkcube-picture.py, the tests of
scripts/sim.sh): an Xvfb on a display number it picks itself and a headless weston (pixman
renderer) in a runtime folder of its own, so that nothing of the machine's session is touched. Each is a context manager that yields the
environment a client needs, or None (with the reason in .skipped) when the server is not
installed or does not come up."""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time


class Xvfb:
    def __init__(self, width=256, height=256):
        self.size = f"{width}x{height}x24"
        self.proc = None
        self.skipped = ""

    def __enter__(self):
        if not shutil.which("Xvfb"):
            self.skipped = "Xvfb is not installed (scripts/install-deps.sh installs xvfb)"
            return None
        r, w = os.pipe()
        # Without GLX the server loads no GL driver of the machine.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-extension", "GLX", "-nolisten", "tcp", "-noreset",
             "-screen", "0", self.size],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while select.select([r], [], [], 10)[0]:
            c = os.read(r, 1)
            if not c or c == b"\n":
                break
            number += c
        os.close(r)
        if not number:
            self.skipped = "Xvfb did not report its display"
            return None
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
        env["DISPLAY"] = ":" + number.decode()
        return env

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class Weston:
    """Headless weston with its desktop shell; --debug lets weston-screenshooter read the
    output."""

    def __init__(self, width=256, height=256):
        self.width, self.height = width, height
        self.proc = None
        self.dir = None
        self.skipped = ""

    def __enter__(self):
        if not shutil.which("weston"):
            self.skipped = "weston is not installed (scripts/install-deps.sh installs it)"
            return None
        self.dir = tempfile.mkdtemp(prefix="weston-", dir=os.environ.get("TEST_TMPDIR"))
        os.chmod(self.dir, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
        env["XDG_RUNTIME_DIR"] = self.dir
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wayland-test",
             f"--width={self.width}", f"--height={self.height}", "--idle-time=0", "--no-config",
             "--debug", f"--log={self.dir}/weston.log"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = os.path.join(self.dir, "wayland-test")
        for _ in range(200):
            if os.path.exists(socket):
                env["WAYLAND_DISPLAY"] = "wayland-test"
                return env
            time.sleep(0.05)
        self.skipped = "weston did not create its socket"
        return None

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def main(argv):
    """display_servers.py x11|wayland COMMAND...: runs COMMAND on a private Xvfb or headless
    weston and exits with its status (77, saying why, when the server is not installed)."""
    if len(argv) < 3 or argv[1] not in ("x11", "wayland"):
        print("usage: display_servers.py x11|wayland COMMAND...", file=sys.stderr)
        return 2
    server = Xvfb(512, 512) if argv[1] == "x11" else Weston(512, 512)
    with server as env:
        if env is None:
            print(f"display_servers.py: skipped: {server.skipped}")
            return 77
        return subprocess.run(argv[2:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
