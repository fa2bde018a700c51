#!/usr/bin/env python3
"""Turns one algebraic rule file into the transform engine's table.

Writes a C++ source with the table (transform records, per-state first transforms, the 510
transition rows of the bottom-up automaton, the node pool and the condition lists) and a second
source, for tests, that describes every rule (its text, the nodes of its patterns, its
condition and the bit sizes at which it is checked) and the table's counts.

The automaton: every expression of a search pattern is an item, keyed by its opcode row and
the keys of its sources (a variable is "*", a constant or constant-only variable "#", an
expression its item). The state of a value is the set of items it may match (state 0 matches
none, state 1 is every constant). For each opcode row the states are filtered down to the
classes that differ in the source keys the row's items read, and the row's table maps every
tuple of source classes to the resulting state. The construction repeats until no new state
appears. A state's transforms are the rules whose search root is one of its items, in the order
of the rule file.
"""
import argparse
import itertools
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nir_algebraic_rules as R  # noqa: E402

ROWS = 510
COMMUTATIVE = 0x1


class Gen:
    def __init__(self, table, ops):
        self.table, self.ops = table, ops
        self.nodes, self.node_index = [], {}
        self.items, self.item_index, self.item_rows = [], {}, {}

    # ---- Nodes --------------------------------------------------------------------------

    def add_node(self, record):
        key = tuple(record)
        if key not in self.node_index:
            self.node_index[key] = len(self.nodes)
            self.nodes.append(record)
        return self.node_index[key]

    def search_opcode(self, e):
        """The opcode number written in a search node, its automaton row and implied size."""
        if e.op in R.FAMILIES:
            return R.FAMILIES[e.op][0], R.FAMILIES[e.op][0], None
        number = self.ops[e.op]["number"]
        if e.op in R.MEMBER_FAMILY:
            fam, size = R.MEMBER_FAMILY[e.op]
            return number, R.FAMILIES[fam][0], size
        return number, number, None

    def num_inputs(self, e):
        if e.op in R.FAMILIES:
            return 1
        return len(self.ops[e.op]["in_comps"])

    def is_commutative(self, e):
        return e.op not in R.FAMILIES and self.ops[e.op]["props"] & COMMUTATIVE

    @staticmethod
    def const_record(c, bits, table):
        if c.kind == "float":
            ctype, raw = 0x80, struct.unpack("<Q", struct.pack("<d", c.value))[0]
        elif c.kind == "bool":
            ctype, raw = 6, (1 if c.value else 0)
        else:
            ctype, raw = 2, c.value & 0xFFFFFFFFFFFFFFFF
        return ("const", bits, ctype, raw)

    def search_node(self, n, comm):
        if isinstance(n, R.Var):
            cond = self.table.var_conds.index(n.cond) if n.cond else -1
            bits = n.bits if n.bits else -1 - n.index
            return self.add_node(("var", bits, n.index | (0x80 if n.const else 0), cond,
                                  tuple(range(16))))
        if isinstance(n, R.Const):
            return self.add_node(self.const_record(n, n.bits or 0, self.table))
        opcode, _, implied = self.search_opcode(n)
        bits = n.bits or implied or 0
        k = self.num_inputs(n)
        if len(n.srcs) != k:
            raise SyntaxError(f"{n.op} takes {k} sources")
        comm_index = 0xFF
        if self.is_commutative(n):
            comm_index = comm[0]
            comm[0] += 1
        start = comm[0] - (0 if comm_index == 0xFF else 1)
        srcs = [self.search_node(s, comm) for s in n.srcs]
        comm_count = comm[0] - start
        flags = n.flags
        if k >= 2 and self.match_score(n.srcs[1]) > self.match_score(n.srcs[0]):
            flags |= 0x1000
        if any(isinstance(s, R.Const) for s in n.srcs):
            flags |= 0x2000
        cond = self.table.expr_conds.index(n.cond) if n.cond else -1
        comp = 0x1F if n.comp is None else n.comp
        return self.add_node(("expr", bits, flags, comp, opcode, comm_index, comm_count,
                              tuple(srcs + [0] * (4 - len(srcs))), cond, repeat_depths(n)))

    @staticmethod
    def match_score(n):
        if isinstance(n, R.Const) or (isinstance(n, R.Var) and n.const):
            return 2
        return 1 if isinstance(n, R.Expr) else 0

    # Replacement bit sizes: a fixed size, a variable's size or the matched result's size.
    def op_out_bits(self, e):
        if e.op in R.FAMILIES:
            return None
        return self.ops[e.op]["out_type"] & 0x79 or None

    def op_in_bits(self, e, i):
        if e.op in R.FAMILIES:
            return None
        return self.ops[e.op]["in_types"][i] & 0x79 or None

    def below(self, n):
        if isinstance(n, R.Var):
            return ("fixed", n.bits) if n.bits else ("var", n.index)
        if isinstance(n, R.Const):
            return ("fixed", n.bits) if n.bits else None
        if n.bits:
            return ("fixed", n.bits)
        if self.op_out_bits(n):
            return ("fixed", self.op_out_bits(n))
        if n.op in R.FAMILIES or self.ops[n.op]["conv"]:
            # A conversion's operand says nothing of its result's size.
            return None
        for i, s in enumerate(n.srcs):
            if not self.op_in_bits(n, i):
                b = self.below(s)
                if b:
                    return b
        return None

    @staticmethod
    def encode(size):
        if size is None or size[0] == "root":
            return 0
        return size[1] if size[0] == "fixed" else -1 - size[1]

    def replace_node(self, n, ctx, is_root=False):
        if isinstance(n, R.Var):
            bits = n.bits if n.bits else -1 - n.index
            swz = list(range(16)) if n.swizzle is None else n.swizzle + [0] * (16 - len(n.swizzle))
            return self.add_node(("var", bits, n.index, -1, tuple(swz)))
        if isinstance(n, R.Const):
            own = ("fixed", n.bits) if n.bits else ctx
            return self.add_node(self.const_record(n, self.encode(own), self.table))
        if n.bits:
            own = ("fixed", n.bits)
        elif is_root:
            own = ("root",)
        elif self.op_out_bits(n):
            own = ("fixed", self.op_out_bits(n))
        else:
            own = self.below(n) or ctx
        if n.op in R.FAMILIES:
            opcode = R.FAMILIES[n.op][0]
        else:
            opcode = self.ops[n.op]["number"]
        k = self.num_inputs(n)
        if len(n.srcs) != k:
            raise SyntaxError(f"{n.op} takes {k} sources")
        sibling = None
        for i, s in enumerate(n.srcs):
            if not self.op_in_bits(n, i):
                sibling = sibling or self.below(s)
        srcs = []
        for i, s in enumerate(n.srcs):
            if self.op_in_bits(n, i):
                child = ("fixed", self.op_in_bits(n, i))
            elif n.op not in R.FAMILIES and not self.op_out_bits(n):
                child = own
            else:
                child = sibling
            srcs.append(self.replace_node(s, child))
        comp = 0x1F if n.comp is None else n.comp
        flags = n.flags << 6
        return self.add_node(("expr", 0 if is_root and not n.bits else self.encode(own), flags,
                              comp, opcode, 0xFF, 0, tuple(srcs + [0] * (4 - len(srcs))), -1,
                              (0, 0)))

    # ---- Automaton ------------------------------------------------------------------------

    def item_key(self, n):
        if isinstance(n, R.Var):
            return "#" if n.const else "*"
        if isinstance(n, R.Const):
            return "#"
        _, row, _ = self.search_opcode(n)
        key = (row, tuple(self.item_key(s) for s in n.srcs))
        if key not in self.item_index:
            self.item_index[key] = len(self.items)
            self.items.append((key, bool(self.is_commutative(n))))
            self.item_rows.setdefault(row, []).append(self.item_index[key])
        return self.item_index[key]

    @staticmethod
    def satisfies(state, key):
        if key == "*":
            return True
        if key == "#":
            return -1 in state
        return key in state

    def build_automaton(self):
        states = [frozenset(), frozenset({-1})]
        index = {s: i for i, s in enumerate(states)}
        # Per row, kept from sweep to sweep: its keys and variants, the classes (in the order
        # of the first state in each) and the class of every state seen so far. A row's table
        # is made again only when a new state brought a new class: the same classes give the
        # same table, which names no new state.
        rows, row_work = {}, {}
        for row, item_ids in sorted(self.item_rows.items()):
            k = len(self.items[item_ids[0]][0][1])
            keys = sorted({key for i in item_ids for key in self.items[i][0][1] if key != "*"},
                          key=str)
            variants = []
            for i in item_ids:
                srcs = self.items[i][0][1]
                variants.append((i, srcs))
                if self.items[i][1] and k >= 2:
                    variants.append((i, (srcs[1], srcs[0]) + srcs[2:]))
            row_work[row] = (k, keys, variants, [], {}, [])
        while True:
            grew = False
            for row in sorted(row_work):
                k, keys, variants, classes, class_index, class_of = row_work[row]
                known = len(classes)
                for s in states[len(class_of):]:
                    proj = frozenset(key for key in keys if self.satisfies(s, key))
                    if proj not in class_index:
                        class_index[proj] = len(classes)
                        classes.append(proj)
                    class_of.append(class_index[proj])
                if row in rows and len(classes) == known:
                    continue
                masks = [[sum(1 << j for j, (_, v) in enumerate(variants)
                              if v[pos] == "*" or v[pos] in c) for c in classes]
                         for pos in range(k)]
                table, memo = [], {}
                for combo in itertools.product(range(len(classes)), repeat=k):
                    m = -1
                    for pos, c in enumerate(combo):
                        m &= masks[pos][c]
                    if m not in memo:
                        memo[m] = frozenset(variants[j][0] for j in range(len(variants))
                                            if m >> j & 1)
                    result = memo[m]
                    if result not in index:
                        index[result] = len(states)
                        states.append(result)
                        grew = True
                    table.append(index[result])
                rows[row] = (class_of, len(classes), table)
            if not grew:
                break
        # The filters of the last sweep cover every state: the sweep found none new.
        return states, rows

    # ---- Output ---------------------------------------------------------------------------

    def run(self):
        rules = []
        for r in self.table.rules:
            try:
                root_item = self.item_key(r.search)
                search = self.search_node(r.search, [0])
                replace = self.replace_node(r.replace, None, is_root=True)
            except SyntaxError as e:
                sys.exit(f"rule at line {r.line_no}: {e}")
            rules.append((r, root_item, search, replace))
        states, rows = self.build_automaton()
        if len(states) > 0xFFFF or len(self.nodes) > 0xFFFF:
            sys.exit("the table needs more than 16-bit state or node numbers")
        transforms = [(0xFFFF, 0xFFFF, 0xFFFFFFFF)]
        first, lists = [], {}
        distinct = set()
        # The rules by their search root's item, in rule file order.
        by_root = {}
        for n, (r, root_item, search, replace) in enumerate(rules):
            by_root.setdefault(root_item, []).append((n, (search, replace, r.condition)))
        for s in states:
            entries = []
            for _, rec in sorted(rule for item in s for rule in by_root.get(item, ())):
                if rec not in entries:
                    entries.append(rec)
            distinct.update(entries)
            key = tuple(entries)
            if not entries:
                first.append(0)
            elif key in lists:
                first.append(lists[key])
            else:
                lists[key] = len(transforms)
                first.append(len(transforms))
                transforms.extend(entries)
                transforms.append((0xFFFF, 0xFFFF, 0xFFFFFFFF))
        if len(transforms) > 0xFFFF:
            sys.exit("the transform list needs more than 16-bit indices")
        self.states, self.rows, self.transforms, self.first = states, rows, transforms, first
        self.rules, self.distinct = rules, distinct

    def node_c(self, rec):
        kind, bits = rec[0], rec[1]
        if kind == "var":
            _, _, var, cond, swz = rec
            return (f"{{1, {bits}, {{.var = {{{var}, 0, {cond}, {{{', '.join(map(str, swz))}}}, "
                    f"{{0, 0}}}}}}}}")
        if kind == "const":
            _, _, ctype, raw = rec
            words = ", ".join(f"0x{(raw >> (16 * i)) & 0xFFFF:04x}" for i in range(4))
            return f"{{2, {bits}, {{.constant = {{{ctype}, 0, {{{words}}}, {{}}}}}}}}"
        _, _, flags, comp, opcode, ci, cc, srcs, cond, (d1, d2) = rec
        return (f"{{0, {bits}, {{.expr = {{0x{flags:04x}, 0x{comp:02x}, 0, {opcode}, {ci}, {cc}, "
                f"{{{', '.join(map(str, srcs))}}}, {cond}, {{{d1}, {d2}}}, {{}}}}}}}}")

    def write_table(self, path, source):
        name = self.table.name
        out = [f"// Generated by tools/nir_algebraic/nir_algebraic_gen.py from {source}.",
               "// Do not edit; change the rule file instead.",
               '#include "compiler/ir/algebraic/nir_algebraic.h"',
               '#include "compiler/ir/algebraic/nir_algebraic_predicates.h"']
        out += [f'#include "{h}"' for h in self.table.includes]
        out += ["", "namespace {", "",
               "const nir_algebraic_transform transforms[] = {"]
        for s, r, c in self.transforms:
            out.append(f"   {{0x{s:04x}, 0x{r:04x}, 0x{c:08x}u}},")
        out += ["};", "", "const uint16_t first_transform[] = {"]
        out += wrap(self.first)
        out += ["};", ""]
        for row, (class_of, n, table) in sorted(self.rows.items()):
            if n > 1:
                out.append(f"const uint16_t filter_{row}[] = {{")
                out += wrap(class_of)
                out.append("};")
            out.append(f"const uint16_t table_{row}[] = {{")
            out += wrap(table)
            out.append("};")
        out += ["", f"const nir_algebraic_transition transitions[{ROWS}] = {{"]
        for row in range(ROWS):
            if row in self.rows:
                _, n, _ = self.rows[row]
                filt = f"filter_{row}" if n > 1 else "nullptr"
                out.append(f"   {{{filt}, {n}, table_{row}}},")
            else:
                out.append("   {nullptr, 0, nullptr},")
        out += ["};", "", "const nir_algebraic_node nodes[] = {"]
        for rec in self.nodes or [("var", 0, 0, -1, tuple([0] * 16))]:
            out.append("   " + self.node_c(rec) + ",")
        out += ["};", ""]
        if self.table.expr_conds:
            out.append("const nir_algebraic_expr_cond expr_conds[] = {")
            out += [f"   {self.table.cond_prefix}{c}," for c in self.table.expr_conds]
            out.append("};")
        if self.table.var_conds:
            out.append("const nir_algebraic_var_cond var_conds[] = {")
            out += [f"   {self.table.cond_prefix}{c}," for c in self.table.var_conds]
            out.append("};")
        out += ["", "} // namespace", "",
                f"extern const nir_algebraic_table nir_algebraic_table_{name} = {{",
                "   transforms, first_transform, transitions, nodes,",
                f"   {'expr_conds' if self.table.expr_conds else 'nullptr'},",
                f"   {'var_conds' if self.table.var_conds else 'nullptr'},", "};", ""]
        write_if_changed(path, "\n".join(out))

    def write_info(self, path, source):
        name = self.table.name
        out = [f"// Generated by tools/nir_algebraic/nir_algebraic_gen.py from {source}.",
               '#include "nir_algebraic_rule_info.h"', "", "namespace {", "",
               "const nir_algebraic_rule_desc rules[] = {"]
        for r, _, search, replace in self.rules:
            bits = 0
            for b in rule_bits(r, self.ops):
                bits |= b
            text = r.text.split(";")[0].strip().replace("\\", "\\\\").replace('"', '\\"')
            fam = (r.family or "").replace('"', '')
            out.append(f'   {{"{text}", {r.line_no}, {search}, {replace}, {r.condition}, '
                       f'0x{bits:02x}, "{r.check or ""}", "{fam}"}},')
        out += ["};", "", "} // namespace", "",
                f"extern const nir_algebraic_table_info nir_algebraic_info_{name} = {{",
                f'   "{name}", rules, {len(self.rules)}, {len(self.distinct)}, '
                f"{len(self.states)}, {len(self.nodes)}, {len(self.rows)},",
                f"   {len(self.table.expr_conds)}, {len(self.table.var_conds)},", "};", ""]
        write_if_changed(path, "\n".join(out))


# The deepest level below a search node at which the engine compares the values of a repeated
# variable before matching (the engine keeps the values of three levels).
MAX_REPEAT_DEPTH = 3


def repeat_depths(n):
    """The depths below expression n (1: its sources) of the first two occurrences, in source
    order, of a variable that its pattern names twice within MAX_REPEAT_DEPTH; (0, 0) when there
    is none. A match binds one value to both, so the instruction must reach one value at both
    depths."""
    first = {}

    def occurrences(m, depth):
        for src in m.srcs:
            if isinstance(src, R.Var):
                yield src.index, depth
            elif isinstance(src, R.Expr):
                yield from occurrences(src, depth + 1)

    for index, depth in occurrences(n, 1):
        if depth > MAX_REPEAT_DEPTH:
            continue
        if index in first:
            return first[index], depth
        first[index] = depth
    return 0, 0


def rule_bits(rule, ops):
    """The bit sizes at which a rule is checked: its "bits" clause, the sizes its explicit
    annotations fix, or every size its operations take (floats 16, 32, 64; integers 8 to 64)."""
    if rule.bits:
        return rule.bits
    fixed = set()
    is_float = False
    for n in R.walk(rule.search):
        if isinstance(n, R.Expr):
            row = ops.get(n.op)
            if row and (row["out_type"] & 0x86) == 0x80:
                is_float = True
            if row and any((t & 0x86) == 0x80 for t in row["in_types"]):
                is_float = True
    sizes = [16, 32, 64] if is_float else [8, 16, 32, 64]
    root_bits = rule.search.bits
    if root_bits:
        fixed.add(root_bits)
    return sorted(fixed) if fixed else sizes


def wrap(values, per_line=16):
    vals = list(values)
    return ["   " + ", ".join(str(v) for v in vals[i:i + per_line]) + ","
            for i in range(0, len(vals), per_line)] or ["   0,"]


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rules", required=True)
    ap.add_argument("--ops", required=True, help="nir_operations.txt")
    ap.add_argument("--out", required=True)
    ap.add_argument("--info", help="the rule descriptions for tests")
    args = ap.parse_args()
    ops = R.load_ops(args.ops, os.path.dirname(os.path.abspath(args.ops)))
    table = R.read_rules(args.rules, ops)
    g = Gen(table, ops)
    g.run()
    source = os.path.basename(args.rules)
    g.write_table(args.out, source)
    if args.info:
        g.write_info(args.info, source)


if __name__ == "__main__":
    main()
