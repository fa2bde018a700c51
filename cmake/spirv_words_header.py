#!/usr/bin/env python3
"""Writes a SPIR-V module as a C header: `const uint32_t NAME[] = {...};`, as glslangValidator's
--vn does for GLSL, so that assembled modules are included the same way."""
import struct
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: spirv_words_header.py MODULE.spv NAME OUT.h")
    data = open(sys.argv[1], "rb").read()
    if len(data) % 4:
        sys.exit(f"{sys.argv[1]}: {len(data)} bytes is not a whole number of words")
    words = struct.unpack(f"<{len(data) // 4}I", data)
    lines = [", ".join(f"0x{w:08x}" for w in words[i:i + 8]) for i in range(0, len(words), 8)]
    with open(sys.argv[3], "w") as out:
        out.write("#pragma once\n#include <stdint.h>\n")
        out.write(f"const uint32_t {sys.argv[2]}[] = {{\n   " + ",\n   ".join(lines) + "\n};\n")


if __name__ == "__main__":
    main()
