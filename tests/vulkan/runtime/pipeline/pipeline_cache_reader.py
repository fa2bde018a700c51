#!/usr/bin/env python3
"""Reads pipeline-cache data with a parser of its own, written from the format: a 32-byte
header (length 32, version 1, vendor id, device id, 16-byte UUID), a u32 count, then records at
multiples of 4 (i32 ops index, u32 key size, u32 data size, u32 checksum, key, zeros to a
multiple of 8 from the start, data), nothing after the last; each record's checksum is the
CRC-32 of its first 12 bytes, its key and its data. Compares what it read with what the writer says it
stored."""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def parse(blob):
    if len(blob) < 36:
        raise ValueError("shorter than header and count")
    length, version, vendor, device = struct.unpack_from("<IIII", blob, 0)
    if (length, version) != (32, 1):
        raise ValueError("bad header length or version %d %d" % (length, version))
    uuid = blob[16:32].hex()
    (count,) = struct.unpack_from("<I", blob, 32)
    pos = 36
    records = []
    for _ in range(count):
        pad = (-pos) % 4
        if blob[pos:pos + pad] != bytes(pad):
            raise ValueError("non-zero gap before the record at %d" % pos)
        pos += pad
        index, key_size, data_size, checksum = struct.unpack_from("<iIII", blob, pos)
        head = blob[pos:pos + 12]
        pos += 16
        key = blob[pos:pos + key_size]
        pos += key_size
        pad = (-pos) % 8
        if blob[pos:pos + pad] != bytes(pad):
            raise ValueError("non-zero padding after the key at %d" % pos)
        pos += pad
        data = blob[pos:pos + data_size]
        if len(data) != data_size:
            raise ValueError("data runs past the end")
        pos += data_size
        if zlib.crc32(data, zlib.crc32(key, zlib.crc32(head))) != checksum:
            raise ValueError("the record of key %s does not give its checksum" % key.hex())
        records.append({"index": index, "key": key.hex(), "data": data.hex()})
    if pos != len(blob):
        raise ValueError("%d bytes after the last record" % (len(blob) - pos))
    return {"vendor": vendor, "device": device, "uuid": uuid, "records": records}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        data_path = os.path.join(tmp, "cache.bin")
        json_path = os.path.join(tmp, "cache.json")
        subprocess.run([args.tool, data_path, json_path], check=True)
        with open(data_path, "rb") as f:
            got = parse(f.read())
        with open(json_path) as f:
            want = json.load(f)
    key = lambda r: r["key"]
    ok = True
    for field in ("vendor", "device", "uuid"):
        if got[field] != want[field]:
            print("%s: read %r, stored %r" % (field, got[field], want[field]))
            ok = False
    if sorted(got["records"], key=key) != sorted(want["records"], key=key):
        print("records differ:\n read   %s\n stored %s" % (sorted(got["records"], key=key),
                                                            sorted(want["records"], key=key)))
        ok = False
    print("%d records read" % len(got["records"]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
