#!/usr/bin/env python3
"""Independent reader of the shader disk cache's files.

Runs the writer tool for every back end (compressed and raw), then decodes what it wrote from
the file formats alone: item files of the multi-file directory, the Fossilize-format .foz pair,
and the parts of the database. Payloads are decompressed with the zstd command, keys are
checked against the b3sum command, checksums against zlib's CRC-32. Exits non-zero on any
difference.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def cache_crc32(data):
    # The CRC-32 register started at all ones and never complemented: zlib's value, inverted.
    return zlib.crc32(data) ^ 0xFFFFFFFF


def zstd_decompress(data):
    out = subprocess.run(["zstd", "-d", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    check(out.returncode == 0, "zstd -d failed: %s" % out.stderr.decode(errors="replace"))
    return out.stdout


def b3sum(data):
    out = subprocess.run(["b3sum", "--no-names"], input=data, stdout=subprocess.PIPE, check=True)
    return out.stdout.decode().split()[0]


def decode_item(item, blob, raw):
    """The value held by a cache item: keys blob, padding to 4, type, [key list], CRC, raw
    size, payload."""
    check(item[:len(blob)] == blob, "item does not start with the driver-keys blob")
    pos = (len(blob) + 3) & ~3
    check(item[len(blob):pos] == b"\0" * (pos - len(blob)), "padding is not zero")
    (item_type,) = struct.unpack_from("<I", item, pos)
    pos += 4
    if item_type == 1:
        (count,) = struct.unpack_from("<I", item, pos)
        pos += 4 + 32 * count
    else:
        check(item_type == 0, "unknown item type %d" % item_type)
    crc, raw_size = struct.unpack_from("<II", item, pos)
    payload = item[pos + 8:]
    check(cache_crc32(payload) == crc, "item CRC mismatch")
    value = payload if raw else zstd_decompress(payload)
    check(len(value) == raw_size, "raw size %d, value of %d bytes" % (raw_size, len(value)))
    return value


def read_multi_file(directory, key_hex):
    path = os.path.join(directory, key_hex[:2], key_hex[2:])
    with open(path, "rb") as f:
        return f.read()


FOZ_MAGIC = b"\x81FOSSILIZEDB\0\0\0"


def read_foz(directory):
    """Items of the read-write Fossilize database, by their 40-character names."""
    with open(os.path.join(directory, "foz_cache.foz"), "rb") as f:
        data = f.read()
    with open(os.path.join(directory, "foz_cache_idx.foz"), "rb") as f:
        index = f.read()
    for name, blob in (("data", data), ("index", index)):
        check(blob[:15] == FOZ_MAGIC and blob[15] in (5, 6), "bad %s header" % name)
    check(data[15] == 6 and index[15] == 6, "written version is not 6")
    check((len(index) - 16) % 64 == 0, "index is not whole records")

    # The data file alone, walked record by record.
    by_data = {}
    pos = 16
    while pos < len(data):
        name = data[pos:pos + 40].decode("ascii")
        size, fmt, crc, usize = struct.unpack_from("<IIII", data, pos + 40)
        check(fmt == 1 and usize == size, "data record header")
        payload = data[pos + 56:pos + 56 + size]
        check(len(payload) == size, "short data record")
        check(crc == 0 or cache_crc32(payload) == crc, "data record CRC mismatch")
        by_data[name] = (pos + 40, payload)
        pos += 56 + size

    # The index points at the same records.
    items = {}
    for pos in range(16, len(index), 64):
        name = index[pos:pos + 40].decode("ascii")
        header = struct.unpack_from("<IIII", index, pos + 40)
        check(header == (8, 1, 0, 8), "index payload header %r" % (header,))
        (offset,) = struct.unpack_from("<Q", index, pos + 56)
        check(name in by_data and by_data[name][0] == offset, "index offset of " + name)
        items[name] = by_data[name][1]
    check(len(items) == len(by_data), "data records without index records")
    return items


DB_MAGIC = b"ZORN_DB\0"


def read_db_part(part_dir):
    """Items of one database part, by their full key."""
    files = {}
    for name in ("zorn_cache.db", "zorn_cache.idx"):
        with open(os.path.join(part_dir, name), "rb") as f:
            files[name] = f.read()
    data, index = files["zorn_cache.db"], files["zorn_cache.idx"]
    uuids = []
    for blob in (data, index):
        check(blob[:8] == DB_MAGIC, "bad part magic")
        version, uuid = struct.unpack_from("<IQ", blob, 8)
        check(version == 1 and uuid != 0, "bad part header")
        uuids.append(uuid)
    check(uuids[0] == uuids[1], "data and index uuids differ")
    check((len(index) - 20) % 28 == 0, "index is not whole records")
    items = {}
    for pos in range(20, len(index), 28):
        hash64, size, last_access, offset = struct.unpack_from("<QIQQ", index, pos)
        check(hash64 != 0 and size != 0 and offset >= 20, "invalid index record")
        key = data[offset:offset + 32]
        crc, rsize = struct.unpack_from("<II", data, offset + 32)
        check(rsize == size, "record size differs from the index")
        check(struct.unpack("<Q", key[:8])[0] == hash64, "index hash is not the key's")
        payload = data[offset + 40:offset + 40 + size]
        check(len(payload) == size and crc != 0 and cache_crc32(payload) == crc,
              "record CRC mismatch")
        # Last access is wall-clock time in nanoseconds (this side of 2001, before 2100).
        check(978307200 * 10**9 < last_access < 4102444800 * 10**9, "last access time")
        items[key.hex()] = payload
    return items


def read_database(directory):
    items = {}
    for entry in sorted(os.listdir(directory)):
        if entry.startswith("part"):
            items.update(read_db_part(os.path.join(directory, entry)))
    return items


def run_tool(tool, back_end, base, count, raw):
    args = [tool, back_end, base, str(count)] + (["raw"] if raw else [])
    out = subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout.decode()
    directory, blob, items = None, None, []
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "dir":
            directory = line[4:]
        elif fields[0] == "blob":
            blob = bytes.fromhex(fields[1])
        elif fields[0] == "item":
            items.append((int(fields[1]), fields[2], bytes.fromhex(fields[3])))
    return directory, blob, items


def check_back_end(tool, back_end, raw, count):
    with tempfile.TemporaryDirectory(prefix="zorn_cache_reader_") as base:
        directory, blob, items = run_tool(tool, back_end, base, count, raw)
        check(len(items) == count, "tool wrote %d items" % len(items))
        if back_end == "single-file":
            stored = read_foz(directory)
        elif back_end == "database":
            stored = read_database(directory)
        for index, key_hex, value in items:
            # The key is BLAKE3 of the driver-keys blob followed by the caller's data.
            check(b3sum(blob + struct.pack("<I", index)) == key_hex, "key of item %d" % index)
            if back_end == "multi-file":
                item = read_multi_file(directory, key_hex)
            elif back_end == "single-file":
                item = stored[key_hex[:40]]
            else:
                item = stored[key_hex]
            check(decode_item(item, blob, raw) == value, "value of item %d" % index)
        if back_end != "multi-file":
            check(len(stored) == count, "%d records for %d items" % (len(stored), count))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the cache writer tool")
    parser.add_argument("--count", type=int, default=60)
    args = parser.parse_args()
    failed = False
    for back_end in ("multi-file", "single-file", "database"):
        for raw in (False, True):
            label = "%s%s" % (back_end, " raw" if raw else "")
            try:
                check_back_end(args.tool, back_end, raw, args.count)
                print("ok   %s" % label)
            except (Failure, KeyError, struct.error, OSError, subprocess.CalledProcessError) as e:
                print("FAIL %s: %s" % (label, e))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
