#!/usr/bin/env python3
"""Checks the surface-format tables the library holds against the rules they follow.

Usage: check_qsf_tables.py DUMP_PROGRAM CAPS_DATA

DUMP_PROGRAM prints the tables (qsf_table_dump). Every layout row is worked out again from the
format's name alone: the naming rule (channel groups laid out from bit 0, padding slots, type
words, colour space, uniform type) and, for the formats whose name does not tell their layout,
the block and channel rules of their family. This script shares nothing with the generator: it
never reads the generator's data file for layouts. The capability table is checked against its
data file, read here with a parser of its own, and for its shape (896 rows, 259 formats, known
generation thresholds); the pixel-format map for agreement of both sides' bit layouts.
"""

import re
import subprocess
import sys

VOID, RAW, UNORM, SNORM, UFLOAT, SFLOAT, SFIXED, UINT, SINT, USCALED, SSCALED = 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11
TYPES = {'UNORM': UNORM, 'SNORM': SNORM, 'SFIXED': SFIXED, 'UINT': UINT, 'SINT': SINT, 'USCALED': USCALED,
         'SSCALED': SSCALED, 'TYPELESS': VOID, 'PASSTHRU': RAW}
NONE_SPACE, LINEAR, SRGB, YUV = 0, 1, 2, 3
TXC = dict(none=0, dxt1=1, dxt3=2, dxt5=3, fxt1=4, rgtc1=5, rgtc2=6, bptc=7, etc1=8, etc2=9, astc=10, hiz=11,
           mcs=12, ccs=13)
ORDER = 'rgbalip'
ANY = 255
CAP_NAMES = ('sample', 'filter', 'shadow', 'chroma_key', 'render', 'blend', 'vertex', 'stream_out', 'color_proc',
             'typed_write', 'typed_read', 'typed_atomics', 'ccs')
KNOWN_THRESHOLDS = {0, 45, 50, 60, 70, 75, 80, 90, 110, 120, 125, 65535}


class Fault(Exception):
    pass


def row(bpb, block, chans, space, txc):
    """chans: {slot: (type, start, bits)}."""
    full = [chans.get(s, (0, 0, 0)) for s in ORDER]
    types = {t for t, _, b in full if b and t != VOID}
    uniform = types.pop() if len(types) == 1 else VOID
    return (bpb,) + tuple(block) + tuple(v for c in full for v in c) + (uniform, space, TXC[txc])


def same_any(t, bits, slots):
    return {s: (t, ANY, bits) for s in slots}


def family_row(name):
    """The layout of a format whose name does not spell it out, or None."""
    srgb = SRGB if ('SRGB' in name) else LINEAR
    if name == 'R9G9B9E5_SHAREDEXP':
        return row(32, (1, 1, 1), {s: (UFLOAT, 9 * i, 9) for i, s in enumerate('rgb')}, LINEAR, 'none')
    m = re.fullmatch(r'B10G10R10A2_(SNORM|USCALED|SSCALED|UINT|SINT)', name)
    if m:
        t = TYPES[m.group(1)]
        return row(32, (1, 1, 1), {'r': (t, 0, 10), 'g': (t, 10, 10), 'b': (t, 20, 10), 'a': (t, 30, 2)}, LINEAR,
                   'none')
    if name == 'Y8_UNORM':
        return row(8, (1, 1, 1), same_any(UNORM, 8, 'g'), YUV, 'none')
    if name.startswith('YCRCB_'):
        return row(16, (1, 1, 1), same_any(UNORM, 8, 'rgb'), YUV, 'none')
    if name.startswith('PLANAR_420_'):
        return row(0, (0, 0, 0), {}, YUV, 'none')
    if name == 'MONO8':
        return row(1, (1, 1, 1), {}, NONE_SPACE, 'none')
    if name == 'RAW':
        return row(0, (0, 0, 0), {}, NONE_SPACE, 'none')
    if name.startswith('DXT1_RGB'):
        return row(64, (4, 4, 1), same_any(UNORM, 4, 'rgb'), srgb, 'dxt1')
    m = re.fullmatch(r'BC([123])_UNORM(_SRGB)?', name)
    if m:
        n = int(m.group(1))
        return row(64 if n == 1 else 128, (4, 4, 1), same_any(UNORM, 4, 'rgba'), srgb, ('dxt1', 'dxt3', 'dxt5')[n - 1])
    if name == 'FXT1':
        return row(128, (8, 4, 1), same_any(UNORM, 4, 'rgb'), LINEAR, 'fxt1')
    m = re.fullmatch(r'BC([45])_(UNORM|SNORM)', name)
    if m:
        four = m.group(1) == '4'
        return row(64 if four else 128, (4, 4, 1), same_any(TYPES[m.group(2)], 8, 'r' if four else 'rg'), LINEAR,
                   'rgtc1' if four else 'rgtc2')
    if name.startswith('BC6H_'):
        return row(128, (4, 4, 1), same_any(SFLOAT if 'SF' in name else UFLOAT, 16, 'rgb'), LINEAR, 'bptc')
    if name.startswith('BC7_'):
        return row(128, (4, 4, 1), same_any(UNORM, 8, 'rgba'), srgb, 'bptc')
    if name == 'ETC1_RGB8':
        return row(64, (4, 4, 1), same_any(UNORM, 8, 'rgb'), LINEAR, 'etc1')
    if name in ('ETC2_RGB8', 'ETC2_SRGB8'):
        return row(64, (4, 4, 1), same_any(UNORM, 8, 'rgb'), srgb, 'etc2')
    if name.endswith('_PTA'):
        ch = same_any(UNORM, 8, 'rgb')
        ch['a'] = (UNORM, ANY, 1)
        return row(64, (4, 4, 1), ch, srgb, 'etc2')
    if name.startswith('ETC2_EAC_'):
        return row(128, (4, 4, 1), same_any(UNORM, 8, 'rgba'), srgb, 'etc2')
    m = re.fullmatch(r'EAC_(SIGNED_)?(R|RG)11', name)
    if m:
        t = SNORM if m.group(1) else UNORM
        two = m.group(2) == 'RG'
        return row(128 if two else 64, (4, 4, 1), same_any(t, 11, 'rg' if two else 'r'), LINEAR, 'etc2')
    m = re.fullmatch(r'ASTC_(LDR|HDR)_2D_(\d+)X(\d+)_(U8SRGB|FLT16)', name)
    if m:
        w, h = int(m.group(2)), int(m.group(3))
        if m.group(4) == 'U8SRGB':
            return row(128, (w, h, 1), same_any(UNORM, 8, 'rgba'), SRGB, 'astc')
        return row(128, (w, h, 1), same_any(SFLOAT, 16, 'rgba'), LINEAR, 'astc')
    if name == 'HIZ':
        return row(128, (8, 4, 1), {}, NONE_SPACE, 'hiz')
    if name == 'GFX125_HIZ':
        return row(128, (8, 8, 1), {}, NONE_SPACE, 'hiz')
    m = re.fullmatch(r'MCS_(\d+)X', name)
    if m:
        return row({2: 8, 4: 8, 8: 32, 16: 64}[int(m.group(1))], (1, 1, 1), {}, NONE_SPACE, 'mcs')
    m = re.fullmatch(r'GFX(7|9|12)_CCS_(\d+)BPP(?:_(X|Y|Y0|Ys))?', name)
    if m:
        gen, bpp, kind = int(m.group(1)), int(m.group(2)), m.group(3)
        if gen == 7 and kind == 'X':
            return row(1, (512 // bpp, 2, 1), {}, NONE_SPACE, 'ccs')
        if gen in (7, 9):
            return row(1 if gen == 7 else 2, (256 // bpp, 4, 1), {}, NONE_SPACE, 'ccs')
        if kind == 'Y0':
            return row(4, (256 // bpp, 4, 1), {}, NONE_SPACE, 'ccs')
        ys = {8: (8, 16), 16: (8, 8), 32: (4, 8), 64: (4, 4), 128: (2, 4)}[bpp]
        return row(4, ys + (1,), {}, NONE_SPACE, 'ccs')
    return None


def named_row(name):
    """The naming rule."""
    space = LINEAR
    base = name
    while True:
        for suffix in ('_SRGB', '_PALETTE0', '_PALETTE1', '_LD'):
            if base.endswith(suffix):
                if suffix == '_SRGB':
                    space = SRGB
                base = base[:-len(suffix)]
                break
        else:
            break
    # Walk the name: channel tokens accumulate until a type word closes the group.
    pending = []
    channels = []  # (letter, bits, type word)
    for word in base.split('_'):
        toks = re.findall(r'([RGBALIPX])(\d+)', word)
        if toks and ''.join(a + b for a, b in toks) == word:
            pending.extend((a, int(b)) for a, b in toks)
        elif word in TYPES or word == 'FLOAT':
            if not pending:
                raise Fault('%s: type word %s without channels' % (name, word))
            channels.extend((a, b, word) for a, b in pending)
            pending = []
        else:
            raise Fault('%s: cannot read %s' % (name, word))
    if pending:
        raise Fault('%s: channels without a type word' % name)
    named = {a.lower() for a, _, _ in channels if a != 'X'}
    has_colour = bool(named & set('rgb'))
    chans = {}
    pos = 0
    for letter, bits, word in channels:
        if letter == 'X':
            candidates = 'rgba' if has_colour else 'al'
            slot = [s for s in candidates if s not in named and s not in chans][0]
            t = VOID
        else:
            slot = letter.lower()
            if word == 'FLOAT':
                t = SFLOAT if bits >= 16 else UFLOAT
            else:
                t = TYPES[word]
        if t == RAW:
            space = NONE_SPACE if space != SRGB else space
        chans[slot] = (t, pos, bits)
        pos += bits
    return row(pos, (1, 1, 1), chans, space, 'none')


def run_dump(program):
    text = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    layouts, caps, maps = {}, {}, []
    for line in text.splitlines():
        f = line.split('\t')
        if f[0] == 'layout':
            layouts[int(f[1])] = (f[2], tuple(int(v) for v in f[3:]))
        elif f[0] == 'caps':
            caps[int(f[1])] = tuple(int(v) for v in f[2:])
        elif f[0] == 'map':
            maps.append((int(f[1]), f[2], int(f[3])))
    return layouts, caps, maps


def check_layouts(layouts):
    if sorted(layouts) != list(range(923)):
        raise Fault('the layout table does not have rows 0 to 922')
    names = {}
    for code, (name, values) in layouts.items():
        if name == '-':
            if any(values):
                raise Fault('hole %d is not all zeros' % code)
            continue
        if not name.startswith('QSF_FORMAT_'):
            raise Fault('%d: name %s lacks its prefix' % (code, name))
        short = name[len('QSF_FORMAT_'):]
        names[short] = code
        want = family_row(short) or named_row(short)
        if values != want:
            raise Fault('%d %s: table %s, rules %s' % (code, short, values, want))
    if len(names) != 293:
        raise Fault('%d defined formats, not 293' % len(names))
    return names


def read_caps_data(path, names):
    groups = {}
    current = None
    for raw in open(path, encoding='utf-8'):
        line = raw.split('#')[0].rstrip()
        if not line.strip():
            continue
        if line.strip().startswith(':'):
            for n in line.strip()[1:].split():
                groups[names[n]] = current
        else:
            current = [65535] * len(CAP_NAMES)
            for item in line.split():
                if item != 'none':
                    k, v = item.split('=')
                    current[CAP_NAMES.index(k)] = int(v)
            current = tuple(current)
    return groups


def check_caps(caps, data):
    if sorted(caps) != list(range(896)):
        raise Fault('the capability table does not have rows 0 to 895')
    exists = 0
    for code, values in caps.items():
        if values[0] not in (0, 1):
            raise Fault('caps %d: exists is %d' % (code, values[0]))
        exists += values[0]
        thresholds = values[1:]
        if code in data:
            if values[0] != 1 or thresholds != data[code]:
                raise Fault('caps %d: table %s, data %s' % (code, values, data[code]))
        elif values[0] or any(t != 65535 for t in thresholds):
            raise Fault('caps %d: an unlisted format has capabilities' % code)
        if not set(thresholds) <= KNOWN_THRESHOLDS:
            raise Fault('caps %d: unknown generation in %s' % (code, thresholds))
    if exists != 259:
        raise Fault('%d formats exist, not 259' % exists)


def check_map(maps, layouts):
    mapped = 0
    for pipe, short, target in maps:
        if target == 0xffff:
            continue
        mapped += 1
        name, values = layouts[target]
        qsf_name = name[len('QSF_FORMAT_'):]
        if ('srgb' in short) != (values[-2] == SRGB):
            raise Fault('map %s -> %s: sRGB differs' % (short, qsf_name))
        sizes = [int(s) for s in re.findall(r'[a-z](\d+)', short.split('_')[0])]
        qsf_bits = sorted((values[4 + 3 * i + 1], values[4 + 3 * i + 2]) for i in range(7) if values[4 + 3 * i + 2])
        # Depth and stencil formats are read through differently named colour formats; the
        # others list their channels from bit 0 up on both sides.
        plain = values[-1] == 0 and values[1:4] == (1, 1, 1) and short[0] not in 'zsx'
        if plain and sizes and qsf_name != 'R9G9B9E5_SHAREDEXP':
            if sum(sizes) != values[0]:
                raise Fault('map %s -> %s: %d bits against %d' % (short, qsf_name, sum(sizes), values[0]))
            if [b for _, b in qsf_bits] != sizes:
                raise Fault('map %s -> %s: channel sizes differ' % (short, qsf_name))
    if mapped < 200:
        raise Fault('only %d pixel formats map to a surface format' % mapped)
    return mapped


def main():
    try:
        layouts, caps, maps = run_dump(sys.argv[1])
        names = check_layouts(layouts)
        check_caps(caps, read_caps_data(sys.argv[2], names))
        mapped = check_map(maps, layouts)
    except Fault as e:
        print('FAIL:', e)
        return 1
    print('923 layout rows, 896 capability rows and %d mapped pixel formats check out' % mapped)
    return 0


if __name__ == '__main__':
    sys.exit(main())
