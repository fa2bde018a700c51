#!/usr/bin/env python3
"""Writes SPIR-V binaries from assembly text, driven by the core grammar.

For instructions the installed assembler does not know yet. The text has one instruction a
line, `%name = OpName operands` or `OpName operands`, with ids as %names (%12 keeps the number
12), integer and float literals, "strings" and enumerants by name (bit enumerants joined with
|). Operands are read in the order and kinds the grammar gives; comments start with ';'.
"""
import argparse
import json
import shlex
import struct
import sys


class WriteError(Exception):
    pass


class Writer:
    def __init__(self, grammar):
        self.insns = {i["opname"]: i for i in grammar["instructions"]}
        self.kinds = {k["kind"]: k for k in grammar["operand_kinds"]}
        self.ids = {}
        self.next_id = 1
        self.numeric_types = {}  # type id -> (is_float, width)

    def id_of(self, token):
        if not token.startswith("%"):
            raise WriteError("expected an id, got %r" % token)
        name = token[1:]
        if name not in self.ids:
            if name.isdigit():
                self.ids[name] = int(name)
            else:
                while str(self.next_id) in self.ids or self.next_id in self.ids.values():
                    self.next_id += 1
                self.ids[name] = self.next_id
                self.next_id += 1
        return self.ids[name]

    def bound(self):
        return max(self.ids.values(), default=0) + 1

    @staticmethod
    def integer(token):
        try:
            return int(token, 0)
        except ValueError:
            raise WriteError("expected an integer, got %r" % token)

    def number(self, token, type_id):
        is_float, width = self.numeric_types.get(type_id, (False, 32))
        if is_float:
            v = float(token)
            if width == 16:
                return [struct.unpack("<H", struct.pack("<e", v))[0]]
            if width == 64:
                lo, hi = struct.unpack("<II", struct.pack("<d", v))
                return [lo, hi]
            return [struct.unpack("<I", struct.pack("<f", v))[0]]
        v = self.integer(token)
        if width == 64:
            v &= (1 << 64) - 1
            return [v & 0xFFFFFFFF, v >> 32]
        return [v & ((1 << min(width, 32)) - 1) if width < 32 else v & 0xFFFFFFFF]

    @staticmethod
    def string(token):
        data = token.encode() + b"\0"
        data += b"\0" * (-len(data) % 4)
        return list(struct.unpack("<%dI" % (len(data) // 4), data))

    def enumerant(self, kind, name):
        for e in kind.get("enumerants", []):
            if e["enumerant"] == name:
                v = e["value"]
                return (int(v, 0) if isinstance(v, str) else v), e.get("parameters", [])
        raise WriteError("%s has no enumerant %r" % (kind["kind"], name))

    def operand(self, kind_name, tokens, words, type_id):
        kind = self.kinds[kind_name]
        category = kind["category"]
        if category == "Id":
            words.append(self.id_of(tokens.pop(0)))
        elif category == "Composite":
            for base in kind["bases"]:
                self.operand(base, tokens, words, type_id)
        elif kind_name == "LiteralString":
            words.extend(self.string(tokens.pop(0)))
        elif kind_name == "LiteralContextDependentNumber":
            words.extend(self.number(tokens.pop(0), type_id))
        elif kind_name == "LiteralSpecConstantOpInteger":
            t = tokens.pop(0)
            words.append(self.insns["Op" + t]["opcode"] if ("Op" + t) in self.insns else self.integer(t))
        elif category == "Literal":
            words.append(self.integer(tokens.pop(0)))
        elif category == "ValueEnum":
            t = tokens.pop(0)
            if t.lstrip("-").isdigit() or t.startswith("0x"):
                words.append(self.integer(t))
                return
            value, params = self.enumerant(kind, t)
            words.append(value)
            for p in params:
                self.operand(p["kind"], tokens, words, type_id)
        elif category == "BitEnum":
            t = tokens.pop(0)
            if t.startswith("0x") or t.isdigit():
                words.append(self.integer(t))
                return
            value, params = 0, []
            found = [self.enumerant(kind, n) for n in t.split("|")]
            for v, p in sorted(found, key=lambda f: f[0]):
                value |= v
                params.extend(p)
            words.append(value)
            for p in params:
                self.operand(p["kind"], tokens, words, type_id)
        else:
            raise WriteError("operand kind %s is not written" % kind_name)

    def instruction(self, line):
        tokens = shlex.split(line, comments=False, posix=True)
        result = None
        if len(tokens) >= 2 and tokens[1] == "=":
            result = tokens[0]
            tokens = tokens[2:]
        if not tokens:
            raise WriteError("no instruction")
        opname = tokens.pop(0)
        if opname not in self.insns:
            raise WriteError("unknown instruction %s" % opname)
        insn = self.insns[opname]
        words = []
        type_id = None
        for op in insn.get("operands", []):
            kind, quant = op["kind"], op.get("quantifier")
            if kind == "IdResult":
                if result is None:
                    raise WriteError("%s needs a result id" % opname)
                words.append(self.id_of(result))
                continue
            if kind == "IdResultType":
                type_id = self.id_of(tokens[0]) if tokens else None
            if quant == "?":
                if tokens:
                    self.operand(kind, tokens, words, type_id)
            elif quant == "*":
                while tokens:
                    self.operand(kind, tokens, words, type_id)
            else:
                if not tokens:
                    raise WriteError("%s lacks operands" % opname)
                self.operand(kind, tokens, words, type_id)
        if tokens:
            raise WriteError("%s has extra operands %s" % (opname, tokens))
        if opname in ("OpTypeInt", "OpTypeFloat"):
            self.numeric_types[words[0]] = (opname == "OpTypeFloat", words[1])
        return [(len(words) + 1) << 16 | insn["opcode"]] + words

    def module(self, text, version):
        body = []
        for n, raw in enumerate(text.splitlines(), 1):
            line = raw.split(";", 1)[0].strip() if '"' not in raw else raw.strip()
            if not line:
                continue
            try:
                body.extend(self.instruction(line))
            except (WriteError, IndexError, KeyError, ValueError) as e:
                raise WriteError("line %d: %s" % (n, e))
        return [0x07230203, version, 0, self.bound(), 0] + body


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--grammar", required=True)
    ap.add_argument("--version", default="1.6", help="SPIR-V version major.minor")
    ap.add_argument("input")
    ap.add_argument("output")
    args = ap.parse_args()
    with open(args.grammar) as f:
        grammar = json.load(f)
    major, minor = (int(x) for x in args.version.split("."))
    with open(args.input) as f:
        text = f.read()
    try:
        words = Writer(grammar).module(text, major << 16 | minor << 8)
    except WriteError as e:
        print("spirv_writer: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))
    return 0


if __name__ == "__main__":
    sys.exit(main())
