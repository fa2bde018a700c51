#!/usr/bin/env python3
"""Independent reader of the debug identifier block and checker of the UUIDs.

Runs the dump tool into a temporary directory, parses the blocks it wrote from their documented
layout, and recomputes the driver UUID with the b3sum command-line tool."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

MARKER = bytes.fromhex("8899aabbccddeeff0011223344556677") * 2
TYPE_END, TYPE_DRIVER, TYPE_FRAME = 1, 2, 3

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def parse_block(data):
    """Records of a block as (offset, type, payload); raises on a malformed block."""
    if data[:32] != MARKER:
        raise ValueError("marker missing")
    records, pos = [], 32
    while True:
        if pos + 8 > len(data):
            raise ValueError(f"record header at {pos} runs past the block")
        rtype, length = struct.unpack_from("<II", data, pos)
        if length < 8 or pos + length > len(data):
            raise ValueError(f"record at {pos} has a bad length {length}")
        records.append((pos, rtype, data[pos + 8:pos + length]))
        pos += length
        if rtype == TYPE_END:
            return records, pos


def check_block(name, data, caller, version, revision, cut=False):
    try:
        records, end = parse_block(data)
    except ValueError as e:
        check(False, f"{name}: {e}")
        return
    types = [r[1] for r in records]
    check(types == [TYPE_DRIVER, TYPE_FRAME, TYPE_END], f"{name}: record types {types}")
    offset, _, payload = records[0]
    check(offset == 32, f"{name}: driver record at {offset}")
    check(payload.endswith(b"\0") and b"\0" not in payload[:-1], f"{name}: driver text not one NUL-terminated string")
    text = payload[:-1].decode("ascii", "replace")
    full = f"{caller} {version} build  ({revision})"
    if cut:
        check(full.startswith(text) and len(text) < len(full), f"{name}: cut text {text!r}")
    else:
        check(text == full, f"{name}: text {text!r}, expected {full!r}")
    foffset, _, fpayload = records[1]
    check(foffset == 32 + 8 + len(payload), f"{name}: frame record at {foffset}")
    check(len(fpayload) == 8 and struct.unpack("<Q", fpayload)[0] == 0, f"{name}: frame number")
    check(len(records[2][2]) == 0, f"{name}: end record with a payload")
    # Size: the text length plus 80, rounded down to a multiple of 8; zeros after the end record.
    check(len(data) == (len(text) + 80) // 8 * 8, f"{name}: size {len(data)} for a text of {len(text)}")
    check(len(data) % 8 == 0 and len(data) - end >= 8, f"{name}: {len(data) - end} bytes after the end")
    check(all(b == 0 for b in data[end:]), f"{name}: tail not zero")
    return text


def b3sum(data):
    out = subprocess.run(["b3sum", "--no-names", "-"], input=data, capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dump-tool", required=True)
    parser.add_argument("--vendor-id", required=True)
    parser.add_argument("--version-text", required=True)
    parser.add_argument("--source-revision", required=True)
    args = parser.parse_args()
    version, revision = args.version_text, args.source_revision

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([args.dump_tool, tmp], check=True)

        def read(name):
            with open(os.path.join(tmp, name), "rb") as f:
                return f.read()

        check_block("block.bin", read("block.bin"), "korva-ident-check", version, revision)
        text = check_block("block_empty.bin", read("block_empty.bin"), "", version, revision)
        check(text is not None and text.startswith(" "), "empty caller: text does not start with a blank")
        cut = read("block_cut.bin")
        check_block("block_cut.bin", cut, "k" * 300, version, revision, cut=True)
        check(len(cut) <= 131, f"block_cut.bin: {len(cut)} bytes from a 131-byte buffer")

        vendor = int(args.vendor_id, 0)
        want_device = struct.pack("<HHHHBBB5x", vendor, 0x7530, 0x9A, 0x1234, 0x56, 0x1F, 7)
        check(read("device_uuid.bin") == want_device,
              f"device UUID {read('device_uuid.bin').hex()}, expected {want_device.hex()}")

        build = f"{version} ({revision})".encode("ascii")
        uuids = []
        for swizzle in (0, 1):
            got = read(f"driver_uuid{swizzle}.bin")
            want = b3sum(build + bytes([swizzle]))
            check(got == want, f"driver UUID with bit6_swizzle {swizzle}: {got.hex()}, b3sum {want.hex()}")
            uuids.append(got)
        check(uuids[0] != uuids[1], "driver UUIDs do not depend on bit6_swizzle")
        check(b3sum(f"{version}x ({revision})".encode() + b"\0") != uuids[0],
              "a different version text gives the same driver UUID")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
