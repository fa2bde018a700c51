#!/usr/bin/env python3
"""Generates the surface-layout library's format tables from its two data files.

Usage: gen_qsf_tables.py --formats qsf_formats.txt --caps qsf_format_caps.txt
                         --pixel-formats pixel_formats.txt --out DIR

Writes into DIR:
  - qsf_format_codes.h: enum qsf_format (QSF_FORMAT_<NAME> = code) and the table sizes;
  - qsf_format_table.cpp: the 923-row format-layout table, the name blob and its offsets;
  - qsf_format_caps_table.cpp: the 896-row capability table;
  - qsf_util_format_map.cpp: the map from the utility library's pixel formats to surface
    formats, worked out from the two sets of names.

A layout row follows from the format's name unless the data file gives it after a bar; the
naming rule is the one the data file's header describes. The script stops with an error on a
row it cannot make sense of.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'registry'))
from genutil import write_if_changed  # noqa: E402

ROW_COUNT = 923
CAPS_ROW_COUNT = 896
SLOTS = 'rgbalip'
CHAN = {'VOID': 0, 'RAW': 1, 'UNORM': 2, 'SNORM': 3, 'UFLOAT': 4, 'SFLOAT': 5, 'SFIXED': 7,
        'UINT': 8, 'SINT': 9, 'USCALED': 10, 'SSCALED': 11}
TYPE_WORDS = ('UNORM', 'SNORM', 'FLOAT', 'SFIXED', 'UINT', 'SINT', 'USCALED', 'SSCALED', 'TYPELESS',
              'PASSTHRU')
SPACES = {'none': 0, 'linear': 1, 'srgb': 2, 'yuv': 3}
TXC = {'none': 0, 'dxt1': 1, 'dxt3': 2, 'dxt5': 3, 'fxt1': 4, 'rgtc1': 5, 'rgtc2': 6, 'bptc': 7,
       'etc1': 8, 'etc2': 9, 'astc': 10, 'hiz': 11, 'mcs': 12, 'ccs': 13}
CAP_COLUMNS = ('sample', 'filter', 'shadow', 'chroma_key', 'render', 'blend', 'vertex', 'stream_out',
               'color_proc', 'typed_write', 'typed_read', 'typed_atomics', 'ccs')
NEVER = 65535
ANY_BIT = 255


class DataError(Exception):
    pass


class Layout:
    def __init__(self):
        self.bpb = 0
        self.block = (1, 1, 1)
        self.channels = {s: (0, 0, 0) for s in SLOTS}  # slot -> (type, start, bits)
        self.space = 0
        self.txc = 0

    def uniform(self):
        types = {t for (t, _, bits) in self.channels.values() if bits and t != CHAN['VOID']}
        return types.pop() if len(types) == 1 else CHAN['VOID']


def layout_from_name(name):
    """The naming rule: channel groups laid out from bit 0 in name order."""
    lay = Layout()
    base = name
    srgb = False
    for suffix in ('_SRGB', '_PALETTE0', '_PALETTE1', '_LD'):
        if base.endswith(suffix):
            base = base[:-len(suffix)]
            srgb = srgb or suffix == '_SRGB'
    parts = base.split('_')
    if len(parts) % 2:
        raise DataError('%s: channel groups and type words do not pair up' % name)
    tokens = []  # (letter, bits, type word)
    for group, word in zip(parts[0::2], parts[1::2]):
        if word not in TYPE_WORDS or not re.fullmatch(r'([RGBALIPX]\d+)+', group):
            raise DataError('%s: cannot read group %s_%s' % (name, group, word))
        for letter, bits in re.findall(r'([RGBALIPX])(\d+)', group):
            tokens.append((letter, int(bits), word))
    letters = {t[0] for t in tokens}
    used = {t[0].lower() for t in tokens if t[0] != 'X'}
    pad_order = 'rgba' if letters & set('RGB') else 'al'
    pos = 0
    passthru = False
    for letter, bits, word in tokens:
        if letter == 'X':
            slot = next((s for s in pad_order if s not in used), None)
            if slot is None:
                raise DataError('%s: no free slot for padding' % name)
            used.add(slot)
            ctype = CHAN['VOID']
        else:
            slot = letter.lower()
            if word == 'FLOAT':
                ctype = CHAN['SFLOAT'] if bits >= 16 else CHAN['UFLOAT']
            elif word == 'TYPELESS':
                ctype = CHAN['VOID']
            elif word == 'PASSTHRU':
                ctype = CHAN['RAW']
                passthru = True
            else:
                ctype = CHAN[word]
        lay.channels[slot] = (ctype, pos, bits)
        pos += bits
    lay.bpb = pos
    lay.space = SPACES['srgb'] if srgb else SPACES['none'] if passthru else SPACES['linear']
    return lay


def layout_from_fields(name, fields):
    """A row the data file spells out: bpb block | channels | colour space | compression."""
    if len(fields) != 4:
        raise DataError('%s: expected four fields after the bar' % name)
    lay = Layout()
    bpb, block = fields[0].split()
    lay.bpb = int(bpb)
    lay.block = tuple(int(v) for v in block.split('x'))
    if fields[1] != '-':
        for item in fields[1].split():
            m = re.fullmatch(r'([rgbalip])=([A-Z]+)@(\*|\d+):(\d+)', item)
            if not m or m.group(2) not in CHAN:
                raise DataError('%s: bad channel %s' % (name, item))
            start = ANY_BIT if m.group(3) == '*' else int(m.group(3))
            lay.channels[m.group(1)] = (CHAN[m.group(2)], start, int(m.group(4)))
    lay.space = SPACES[fields[2]]
    lay.txc = TXC[fields[3]]
    return lay


def read_formats(path):
    rows = {}
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            head, *rest = [p.strip() for p in line.split('|')]
            code, name = head.split()
            code = int(code)
            if code >= ROW_COUNT or code in rows:
                raise DataError('line %d: code %d out of range or repeated' % (lineno, code))
            rows[code] = (name, layout_from_fields(name, rest) if rest else layout_from_name(name))
    return rows


def read_caps(path, by_name):
    caps = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].rstrip()
            if not line.strip():
                continue
            if line.lstrip().startswith(':'):
                if current is None:
                    raise DataError('line %d: formats before any capabilities' % lineno)
                for name in line.split(':', 1)[1].split():
                    if name not in by_name or by_name[name] >= CAPS_ROW_COUNT or name in caps:
                        raise DataError('line %d: unknown or repeated format %s' % (lineno, name))
                    caps[name] = current
                continue
            current = dict.fromkeys(CAP_COLUMNS, NEVER)
            for item in line.split():
                if item == 'none':
                    continue
                col, val = item.split('=')
                if col not in current:
                    raise DataError('line %d: unknown capability %s' % (lineno, col))
                current[col] = int(val)
    return caps


# ---------------------------------------------------------------------------------------------
# The utility library's pixel formats to surface formats, by name.

# Where the two name sets call a compressed family differently: (pattern, replacement).
FAMILY_RENAMES = [
    (r'DXT1_RGBA', 'BC1_UNORM'), (r'DXT3_RGBA', 'BC2_UNORM'), (r'DXT5_RGBA', 'BC3_UNORM'),
    (r'DXT1_SRGBA', 'BC1_UNORM_SRGB'), (r'DXT3_SRGBA', 'BC2_UNORM_SRGB'),
    (r'DXT5_SRGBA', 'BC3_UNORM_SRGB'), (r'DXT1_SRGB', 'DXT1_RGB_SRGB'),
    (r'RGTC1_(UNORM|SNORM)', r'BC4_\1'), (r'RGTC2_(UNORM|SNORM)', r'BC5_\1'),
    (r'ETC2_RGB8A1', 'ETC2_RGB8_PTA'), (r'ETC2_SRGB8A1', 'ETC2_SRGB8_PTA'),
    (r'ETC2_RGBA8', 'ETC2_EAC_RGBA8'), (r'ETC2_SRGBA8', 'ETC2_EAC_SRGB8_A8'),
    (r'ETC2_(R|RG)11_UNORM', r'EAC_\g<1>11'), (r'ETC2_(R|RG)11_SNORM', r'EAC_SIGNED_\g<1>11'),
    (r'BPTC_RGBA_UNORM', 'BC7_UNORM'), (r'BPTC_SRGBA', 'BC7_UNORM_SRGB'),
    (r'BPTC_RGB_FLOAT', 'BC6H_SF16'), (r'BPTC_RGB_UFLOAT', 'BC6H_UF16'),
    (r'ASTC_(\d+)X(\d+)', r'ASTC_LDR_2D_\1X\2_FLT16'), (r'ASTC_(\d+)X(\d+)_SRGB', r'ASTC_LDR_2D_\1X\2_U8SRGB'),
    (r'ASTC_(\d+)X(\d+)_FLOAT', r'ASTC_HDR_2D_\1X\2_FLT16'), (r'FXT1_RGBA?', 'FXT1'),
    (r'R9G9B9E5_FLOAT', 'R9G9B9E5_SHAREDEXP'),
]


def util_candidates(short):
    """Surface-format names that a utility-library short name may stand for, best first."""
    u = short.upper()
    yield u
    if u.endswith('_SRGB') and not u.endswith('_UNORM_SRGB'):
        yield u[:-5] + '_UNORM_SRGB'
    if u.endswith('_FIXED'):
        yield u[:-6] + '_SFIXED'
    for pattern, repl in FAMILY_RENAMES:
        if re.fullmatch(pattern, u):
            yield re.sub(pattern, repl, u)
    # Depth formats are read as their depth channel in red; the stencil bits beside it are
    # untyped padding. Stencil formats are read as unsigned integers: alone in red, beside
    # depth in green behind the untyped depth bits.
    m = re.fullmatch(r'Z(\d+)(?:X(\d+))?_(UNORM|FLOAT)(?:_S8(X24)?_UINT)?', u)
    if m:
        depth, pad, kind, pad24 = m.groups()
        rest = int(pad or 0) + (8 + (24 if pad24 else 0) if u.endswith('_UINT') else 0)
        pad_name = {0: '', 8: '_X8_TYPELESS', 32: '_X8X24_TYPELESS'}.get(rest)
        if pad_name is not None:
            yield 'R%s_%s%s' % (depth, kind, pad_name)
    if u == 'S8_UINT':
        yield 'R8_UINT'
    m = re.fullmatch(r'X(\d+)_?S8(X24)?_UINT', u)
    if m:
        yield 'X%s_TYPELESS_G8%s_UINT' % (m.group(1), m.group(2) or '')


def read_pixel_formats(path):
    """(short name, channel sizes in name order, layout) of each utility-library format."""
    formats = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            cols = line.split()
            sizes = [] if cols[3] == '-' else [int(re.match(r'[a-z]+?(\d+)', c.split('@')[0]).group(1))
                                               for c in cols[3].split(',')]
            formats.append((cols[0], sizes, cols[1]))
    return formats


def util_format_map(pixel_formats, by_name, rows):
    result = []
    for short, sizes, util_layout in pixel_formats:
        target = 0xffff
        for cand in util_candidates(short):
            if cand in by_name:
                target = by_name[cand]
                break
        if target != 0xffff and util_layout == 'plain' and rows[target][1].txc == 0:
            # Both names list channels from bit 0 upward: their sizes must agree.
            lay = rows[target][1]
            qsf_sizes = sorted((start, bits) for (_, start, bits) in lay.channels.values() if bits)
            if [b for _, b in qsf_sizes] != sizes:
                raise DataError('%s and %s lay their bits out differently' % (short, rows[target][0]))
        result.append((short, target))
    return result


# ---------------------------------------------------------------------------------------------
# Output.

HEADER_BANNER = '// Generated by tools/qsf/gen_qsf_tables.py from src/korva/qsf/qsf_formats.txt; do not edit.\n'


def write_codes_header(rows, path):
    out = [HEADER_BANNER, '#pragma once\n\n#include <cstdint>\n\n']
    out.append('// The hardware surface-format codes; QSF_FORMAT_UNSUPPORTED stands for no format.\n')
    out.append('enum qsf_format : uint16_t {\n')
    for code in sorted(rows):
        out.append('  QSF_FORMAT_%s = %d,\n' % (rows[code][0], code))
    out.append('  QSF_FORMAT_UNSUPPORTED = 0xffff,\n};\n\n')
    out.append('constexpr uint32_t QSF_FORMAT_LAYOUT_ROWS = %d;\n' % ROW_COUNT)
    out.append('constexpr uint32_t QSF_FORMAT_CAPS_ROWS = %d;\n' % CAPS_ROW_COUNT)
    out.append('constexpr uint32_t QSF_FORMAT_DEFINED_COUNT = %d;\n' % len(rows))
    write_if_changed(path, ''.join(out))


def write_layout_table(rows, path):
    out = [HEADER_BANNER, '#include "korva/qsf/qsf_format.h"\n\n']
    out.append('const qsf_format_layout qsf_format_layouts[QSF_FORMAT_LAYOUT_ROWS] = {\n')
    for code in range(ROW_COUNT):
        if code not in rows:
            out.append('    {},  // %d: hole\n' % code)
            continue
        name, lay = rows[code]
        chans = ', '.join('{%d, %d, %d}' % lay.channels[s] for s in SLOTS)
        out.append('    {%d, %d, %d, %d, %d, {%s}, %d, %d, %d},  // %s\n' % (
            code, lay.bpb, lay.block[0], lay.block[1], lay.block[2], chans, lay.uniform(), lay.space,
            lay.txc, name))
    out.append('};\n\n')
    blob = []
    offsets = []
    pos = 0
    for code in range(ROW_COUNT):
        if code in rows:
            text = 'QSF_FORMAT_' + rows[code][0]
            offsets.append(pos)
            blob.append(text)
            pos += len(text) + 1
        else:
            offsets.append(0)
    if pos > 0xffff:
        raise DataError('name blob too large for 16-bit offsets')
    out.append('const char qsf_format_name_blob[] =\n')
    for text in blob:
        out.append('    "%s\\0"\n' % text)
    out.append('    ;\n\n')
    out.append('const uint16_t qsf_format_name_offsets[QSF_FORMAT_LAYOUT_ROWS] = {\n')
    for i in range(0, ROW_COUNT, 12):
        out.append('    ' + ', '.join(str(o) for o in offsets[i:i + 12]) + ',\n')
    out.append('};\n')
    write_if_changed(path, ''.join(out))


def write_caps_table(rows, caps, path):
    names = {code: rows[code][0] for code in rows}
    out = [HEADER_BANNER.replace('qsf_formats.txt', 'qsf_format_caps.txt'),
           '#include "korva/qsf/qsf_format_caps.h"\n\n']
    out.append('// Columns: exists, then the first verx10 of: %s.\n' % ', '.join(CAP_COLUMNS))
    out.append('const qsf_format_cap_row qsf_format_caps[QSF_FORMAT_CAPS_ROWS] = {\n')
    for code in range(CAPS_ROW_COUNT):
        row = caps.get(names.get(code))
        if row is None:
            out.append('    {0, {%s}},\n' % ', '.join(['65535'] * len(CAP_COLUMNS)))
        else:
            out.append('    {1, {%s}},  // %s\n' % (', '.join(str(row[c]) for c in CAP_COLUMNS), names[code]))
    out.append('};\n')
    write_if_changed(path, ''.join(out))


def write_util_map(mapping, path):
    out = [HEADER_BANNER.replace('qsf_formats.txt', 'qsf_formats.txt and src/util/format/pixel_formats.txt'),
           '#include "korva/qsf/qsf_format_caps.h"\n#include "util/format/pipe_format.h"\n\n']
    out.append('static_assert(PIPE_FORMAT_COUNT == %d, "the map covers every pixel format");\n\n' % len(mapping))
    out.append('const uint16_t qsf_util_format_map[%d] = {\n' % len(mapping))
    for short, target in mapping:
        out.append('    0x%04x,  // %s\n' % (target, short))
    out.append('};\n')
    write_if_changed(path, ''.join(out))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--formats', required=True)
    ap.add_argument('--caps', required=True)
    ap.add_argument('--pixel-formats', required=True)
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    try:
        rows = read_formats(args.formats)
        by_name = {name: code for code, (name, _) in rows.items()}
        caps = read_caps(args.caps, by_name)
        mapping = util_format_map(read_pixel_formats(args.pixel_formats), by_name, rows)
    except DataError as e:
        sys.exit('gen_qsf_tables.py: %s' % e)
    write_codes_header(rows, os.path.join(args.out, 'qsf_format_codes.h'))
    write_layout_table(rows, os.path.join(args.out, 'qsf_format_table.cpp'))
    write_caps_table(rows, caps, os.path.join(args.out, 'qsf_format_caps_table.cpp'))
    write_util_map(mapping, os.path.join(args.out, 'qsf_util_format_map.cpp'))


if __name__ == '__main__':
    main()
