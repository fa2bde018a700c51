#!/usr/bin/env python3
"""Generates korva-sim's command table from the hardware descriptions: for every command of
every described generation, how the command streamer recognises it (opcode mask and value,
engines), how long an instance is (the DWord Length field and bias, or a fixed length), and
which lengths the description allows (a fixed length, a range up to the last described dword,
or a fixed part followed by whole repeated entries). The batch-buffer start's address and
second-level bit come from the same documents, and so do the state structures' lengths and
fields, by which the simulator reads the state a draw finds in memory.

Every command and structure name of any generation gets an id (`CMD_` and `STRUCT_` followed by
its name), and every field of one a field id in a namespace named after its owner
(fid::MI_LOAD_REGISTER_IMM::register_offset); tables per generation map the ids to the rows
that describe them there, so that the simulator finds a command's handler, a command or
structure and a field by an index, never by comparing names."""
import argparse
import keyword
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genxml_model as gm  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "registry"))
from genutil import write_if_changed  # noqa: E402


def field(g, name):
    for f in g.fields:
        if f.name == name:
            return f
    return None


CPP_KEYWORDS = {"and", "auto", "bool", "break", "case", "char", "class", "const", "continue", "default",
                "delete", "do", "double", "else", "enum", "explicit", "extern", "false", "float", "for",
                "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "not",
                "operator", "or", "private", "protected", "public", "register", "return", "short",
                "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true",
                "try", "typedef", "typename", "union", "unsigned", "using", "virtual", "void",
                "volatile", "while", "xor"}


def field_identifier(name):
    s = gm.identifier(name)
    return s + "_" if s in CPP_KEYWORDS or keyword.iskeyword(s) else s


def owner_identifier(name):
    s = gm.type_identifier(name)
    return "_" + s if s[0].isdigit() else s


class Ids:
    """Names of commands, structures and their fields, numbered in the order first met."""

    def __init__(self):
        self.commands, self.structs = {}, {}
        self.fields = {}            # (owner kind, owner name, field identifier) -> id
        self.field_names = {}       # (generation, key) -> the field's name, to catch two that read alike
        self.order = []             # keys in id order

    def owner(self, table, name):
        return table.setdefault(name, len(table))

    def field(self, gen, kind, owner, name):
        # Names that differ only in punctuation from one generation to the next name one field.
        key = (kind, owner, field_identifier(name))
        seen = self.field_names.setdefault((gen, key), name)
        if seen != name:
            sys.exit('gen_sim_commands.py: %s fields "%s" and "%s" read alike' % (owner, seen, name))
        if key not in self.fields:
            self.fields[key] = len(self.order)
            self.order.append(key)
        return self.fields[key]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--doc", action="append", default=[], help="verx10=path")
    ap.add_argument("--output", required=True)
    a = ap.parse_args()
    rows, gens, fields, structs = [], [], [], []
    ids = Ids()
    # Per generation: the sim_fields row of each field id, the sim_commands row of each command
    # id and the sim_structs row of each structure id.
    field_rows, command_rows, struct_rows = [], [], []
    for gi, item in enumerate(a.doc):
        v, path = item.split("=", 1)
        try:
            d = gm.Description(path)
        except gm.DescriptionError as e:
            sys.exit("gen_sim_commands.py: %s" % e)
        frow, crow, srow = {}, {}, {}

        def add_field(kind, owner, name, start, end, in_entry):
            fid = ids.field(gi, kind, owner, name)
            # The first field of a name is the one a read by that name finds.
            frow.setdefault(fid, len(fields))
            fields.append('   {"%s", %d, %d, %d},' % (name, start, end, in_entry))

        first = len(rows)
        for kind, g in d.order:
            if kind != "instruction":
                continue
            mask, value = g.opcode()
            if mask & 0xffff:
                # The simulator finds a command by its header's high 16 bits alone.
                sys.exit("gen_sim_commands.py: %s's opcode takes bits below 16" % g.name)
            dl = g.dword_length_field()
            var = None
            for f in g.fields:
                if f.kind == "group" and f.group.variable:
                    var = f.group
            if var is not None:
                lo, hi, fixed, entry = g.length, 0xffffffff, var.offset // 32, var.size // 32
            else:
                lo, hi, fixed, entry = g.length, max(g.length, (g.extent_bits() + 31) // 32), 0, 0
            first_field = len(fields)
            for f in g.fields:
                if f.kind == "group":
                    # Fields of a repeated part are given within one entry (fixed groups: their
                    # first element).
                    for sub in f.group.fields:
                        if sub.kind != "group":
                            off = 0 if f.group.variable else f.group.offset
                            add_field("cmd", g.name, sub.name, sub.start + off, sub.end + off,
                                      1 if f.group.variable else 0)
                else:
                    add_field("cmd", g.name, f.name, f.start, f.end, 0)
            cid = ids.owner(ids.commands, g.name)
            crow.setdefault(cid, len(rows))
            rows.append('   {"%s", 0x%08xu, 0x%08xu, 0x%xu, %d, %d, %du, %du, %du, %du, %du, %d, %d, %d, %d},' % (
                g.name, mask, value, g.engine_mask, dl.start if dl else -1, dl.end if dl else -1,
                g.bias, lo, hi, fixed, entry, first_field, len(fields) - first_field, cid, gi))
        for kind, g in d.order:
            if kind != "struct":
                continue
            first_field = len(fields)
            for f in g.fields:
                if f.kind != "group":
                    add_field("struct", g.name, f.name, f.start, f.end, 0)
            sid = ids.owner(ids.structs, g.name)
            srow.setdefault(sid, len(structs))
            structs.append('   {%s, "%s", %du, %d, %d, %d, %d},' % (v, g.name, g.length, first_field,
                                                                 len(fields) - first_field, sid, gi))
        field_rows.append(frow)
        command_rows.append(crow)
        struct_rows.append(srow)
        bbs = d.commands["MI_BATCH_BUFFER_START"]
        addr = field(bbs, "Batch Buffer Start Address")
        second = field(bbs, "Second Level Batch Buffer")
        pred = field(bbs, "Predication Enable")
        gens.append("   {%s, %d, %d, %d, %d, %d, %d}," % (
            v, first, len(rows) - first, addr.start, addr.end,
            second.start if second else -1, pred.start if pred else -1))
    if len(fields) > 32767 or len(rows) > 32767:
        sys.exit("gen_sim_commands.py: more rows than the id tables' 16 bits hold")

    def id_enum(name, prefix, table, count):
        items = sorted(table.items(), key=lambda kv: kv[1])
        return (["enum %s : uint16_t {" % name] +
                ["   %s%s = %d," % (prefix, gm.type_identifier(n), i) for n, i in items] +
                ["   %s = %d" % (count, len(items)), "};", ""])

    def row_table(name, count, per_gen, n):
        out = ["static const int16_t %s[%d][%s] = {" % (name, len(per_gen), count)]
        for t in per_gen:
            cells = [str(t.get(i, -1)) for i in range(n)]
            out += ["   {"] + ["      " + ", ".join(cells[i:i + 24]) + "," for i in range(0, n, 24)] + ["   },"]
        return out + ["};", ""]

    owners_of = {}
    for key in ids.order:
        owners_of.setdefault((key[0], key[1]), []).append(key)
    fid_ns = ["// Field ids, one namespace per command or structure, named after it.", "namespace fid {"]
    clash = set(ids.commands) & set(ids.structs)
    for (kind, owner), keys in owners_of.items():
        ns = owner_identifier(owner) + ("_struct" if kind == "struct" and owner in clash else "")
        fid_ns.append("namespace %s {" % ns)
        fid_ns.append("constexpr uint16_t " + ", ".join("%s = %d" % (k[2], ids.fields[k]) for k in keys) + ";")
        fid_ns.append("} // namespace %s" % ns)
    fid_ns += ["} // namespace fid", "constexpr uint16_t SIM_FIELD_IDS = %d;" % len(ids.order), ""]
    # The command each command field belongs to (SIM_COMMAND_IDS for a structure's), so that a
    # field id alone names the state command it reads.
    owner_cells = [str(ids.commands[k[1]]) if k[0] == "cmd" else "SIM_COMMAND_IDS" for k in ids.order]
    owner_table = (["static const uint16_t sim_field_command[SIM_FIELD_IDS] = {"] +
                   ["   " + ", ".join(owner_cells[i:i + 16]) + "," for i in range(0, len(owner_cells), 16)] +
                   ["};", ""])

    out = ["// Generated by gen_sim_commands.py from the hardware descriptions. Do not edit.",
           "#pragma once", "#include <stdint.h>", "", "namespace ksim {", ""]
    out += id_enum("sim_command_id", "CMD_", ids.commands, "SIM_COMMAND_IDS")
    out += id_enum("sim_struct_id", "STRUCT_", ids.structs, "SIM_STRUCT_IDS")
    out += fid_ns
    out += ["struct sim_command {",
           "   const char *name;",
           "   uint32_t opcode_mask, opcode, engine_mask;",
           "   int length_start, length_end; // DWord Length bits in dword 0, -1 when fixed",
           "   uint32_t bias;",
           "   uint32_t min_dwords, max_dwords; // lengths the description allows",
           "   uint32_t fixed_dwords, entry_dwords; // a repeated tail: fixed part, then whole entries",
           "   int first_field, field_count; // rows of sim_fields",
           "   int id;  // its sim_command_id",
           "   int gen; // its row of sim_generations",
           "};", "",
           "// A field of a command: bits from the command's first bit, or from its entry's first bit",
           "// for the fields of a repeated part.",
           "struct sim_field {",
           "   const char *name;",
           "   int start, end;",
           "   int in_entry;",
           "};", "",
           "// A state structure of one generation: its length in dwords and its fields.",
           "struct sim_struct {",
           "   int verx10;",
           "   const char *name;",
           "   uint32_t dwords;",
           "   int first_field, field_count; // rows of sim_fields",
           "   int id;  // its sim_struct_id",
           "   int gen; // its row of sim_generations",
           "};", "",
           "struct sim_generation {",
           "   int verx10;",
           "   int first, count; // rows of sim_commands",
           "   int bbs_address_start, bbs_address_end; // MI_BATCH_BUFFER_START address bits",
           "   int bbs_second_level_bit, bbs_predication_bit; // -1 when the generation has none",
           "};", "",
           "static const sim_command sim_commands[] = {"] + rows + ["};", "",
           "static const sim_field sim_fields[] = {"] + fields + ["};", "",
           "static const sim_struct sim_structs[] = {"] + structs + ["};", "",
           "static const sim_generation sim_generations[] = {"] + gens + ["};", ""]
    out += ["// Per generation (the rows of sim_generations): the row of each field, command and",
            "// structure id, -1 where the generation has none."]
    out += row_table("sim_field_rows", "SIM_FIELD_IDS", field_rows, len(ids.order))
    out += row_table("sim_command_rows", "SIM_COMMAND_IDS", command_rows, len(ids.commands))
    out += row_table("sim_struct_rows", "SIM_STRUCT_IDS", struct_rows, len(ids.structs))
    out += owner_table
    out += ["} // namespace ksim", ""]
    write_if_changed(a.output, "\n".join(out))


if __name__ == "__main__":
    main()
