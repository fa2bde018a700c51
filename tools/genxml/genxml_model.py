"""The hardware descriptions as the generators see them.

Reads a description the way the description loader does (same field kinds, bit numbering,
group offsets, opcode and length rules) and checks what the loader cannot: that fields lie
inside their group, do not overlap, fit their defaults, and that types name things defined
before them. A description that breaks a rule stops the build with the element's line."""
import re
import xml.etree.ElementTree as ET

BASIC_TYPES = ("int", "uint", "bool", "float", "address", "offset", "mbo", "mbz")


class DescriptionError(Exception):
    pass


def number(text):
    return int(text, 0)


class Field:
    def __init__(self, name, start, end, kind, params, default, values, group=None):
        self.name = name
        self.start = start      # bit positions counted from the group's first bit
        self.end = end
        self.kind = kind        # none, int, uint, bool, float, address, offset, struct, ufixed, sfixed, mbo, mbz, enum, group
        self.params = params    # struct name, enum name, or (integer bits, fraction bits)
        self.default = default
        self.values = values    # [(name, value)]
        self.group = group      # the nested Group for kind "group"

    @property
    def width(self):
        return self.end - self.start + 1


class Group:
    def __init__(self, name, element_kind, length=0, bias=1, engine_mask=0x17, parent=None):
        self.name = name
        self.element_kind = element_kind   # instruction, struct, register, group
        self.length = length
        self.bias = bias
        self.engine_mask = engine_mask
        self.parent = parent
        self.fields = []
        self.offset = 0          # nested groups: bit offset inside the parent
        self.count = 0
        self.size = 0
        self.register_offset = 0

    @property
    def variable(self):
        return self.element_kind == "group" and self.count == 0

    def add(self, field):
        # A new field goes in front of the first one whose start is not smaller (latest first).
        for i, f in enumerate(self.fields):
            if f.start >= field.start:
                self.fields.insert(i, field)
                return
        self.fields.append(field)

    def dword_length_field(self):
        for f in self.fields:
            if f.name == "DWord Length":
                return f
        return None

    def opcode(self):
        mask = value = 0
        for f in self.fields:
            if f.end >= 32:
                break
            if f.start > 15 and f.default is not None:
                m = ((1 << f.width) - 1) << f.start
                mask |= m
                value |= (f.default << f.start) & m
        return mask, value

    def plain_fields(self):
        return [f for f in self.fields if f.kind != "group"]

    def nested(self):
        return [f.group for f in self.fields if f.kind == "group"]

    def extent_bits(self):
        """One past the highest bit any field of this group (or its fixed nested groups) uses."""
        top = 0
        for f in self.fields:
            if f.kind == "group":
                g = f.group
                n = g.count if g.count else 1
                top = max(top, g.offset + n * g.size)
            else:
                top = max(top, f.end + 1)
        return top


class Description:
    def __init__(self, path):
        self.path = path
        self.enums = {}
        self.structs = {}
        self.commands = {}
        self.registers = {}
        self.order = []          # (kind, group) in document order
        self.name = ""
        self.gen = 0
        self._parse()
        self._check()

    def fail(self, line, message):
        raise DescriptionError("%s:%s: %s" % (self.path, line, message))

    def _parse(self):
        # ElementTree drops line numbers; find each element's line from its opening tag.
        text = open(self.path, encoding="utf-8").read()
        lines = {}
        for m in re.finditer(r"<(instruction|struct|register|enum)\s+name=\"([^\"]+)\"", text):
            lines.setdefault((m.group(1), m.group(2)), text.count("\n", 0, m.start()) + 1)
        self.lines = lines
        root = ET.fromstring(text)
        if root.tag != "genxml":
            self.fail(1, "root element is not genxml")
        self.name = root.get("name")
        gen = root.get("gen", "")
        m = re.fullmatch(r"(\d+)(?:\.(\d+))?", gen)
        if not self.name or not m:
            self.fail(1, "genxml needs a name and a gen")
        self.gen = int(m.group(1)) << 8 | int(m.group(2) or 0)
        for el in root:
            kind = el.tag
            name = el.get("name", "")
            line = lines.get((kind, name), "?")
            if kind == "enum":
                self.enums[name] = [(v.get("name"), number(v.get("value"))) for v in el if v.tag == "value"]
                continue
            if kind in ("import", "exclude"):
                self.fail(line, "the delivered descriptions are self-contained: no %s" % kind)
            if kind not in ("instruction", "struct", "register"):
                continue
            g = Group(name, kind, number(el.get("length", "0")), number(el.get("bias", "1")))
            if el.get("engine"):
                mask = 0
                for word in el.get("engine").split("|"):
                    bits = {"render": 0x1, "blitter": 0x2, "video": 0x4, "compute": 0x10}
                    if word not in bits:
                        self.fail(line, "unknown engine %s" % word)
                    mask |= bits[word]
                g.engine_mask = mask
            if kind == "register":
                g.register_offset = number(el.get("num"))
            self._members(el, g, line)
            table = {"instruction": self.commands, "struct": self.structs, "register": self.registers}[kind]
            if name in table:
                self.fail(line, "%s defined twice" % name)
            table[name] = g
            self.order.append((kind, g))

    def _members(self, el, g, line):
        for child in el:
            if child.tag == "field":
                g.add(self._field(child, line))
            elif child.tag == "group":
                n = Group("", "group", parent=g)
                n.count = number(child.get("count", "0"))
                n.offset = 32 * number(child.get("dword", "0")) + number(child.get("offset_bits", "0"))
                n.size = number(child.get("size", "0"))
                self._members(child, n, line)
                g.add(Field("", n.offset, 0, "group", None, None, [], n))

    def _field(self, el, line):
        name = el.get("name")
        dword = int(el.get("dword"))
        hi, lo = (int(x) for x in el.get("bits").split(":"))
        if hi < lo:
            self.fail(line, "%s: bits %d:%d run backwards" % (name, hi, lo))
        start, end = 32 * dword + lo, 32 * dword + hi
        ty = el.get("type")
        params = None
        if ty in BASIC_TYPES:
            kind = ty
        elif re.fullmatch(r"[us]\d+\.\d+", ty):
            kind = "ufixed" if ty[0] == "u" else "sfixed"
            params = tuple(int(x) for x in ty[1:].split("."))
        elif ty in self.structs:
            kind, params = "struct", ty
        elif ty in self.enums:
            kind, params = "enum", ty
        else:
            self.fail(line, "%s: invalid type %s (structs and enums are defined before use)" % (name, ty))
        default = el.get("default")
        default = number(default) if default is not None else None
        values = [(v.get("name"), number(v.get("value"))) for v in el if v.tag == "value"]
        return Field(name, start, end, kind, params, default, values)

    def _check(self):
        for kind, g in self.order:
            self._check_group(g, self.lines.get((kind, g.name), "?"), 0)
            if kind == "instruction":
                line = self.lines.get((kind, g.name))
                dl = g.dword_length_field()
                if g.length and dl is not None and dl.default is not None and dl.default + g.bias != g.length:
                    self.fail(line, "%s: DWord Length default %d + bias %d is not its length %d"
                              % (g.name, dl.default, g.bias, g.length))
                if dl is None and g.length != 1:
                    self.fail(line, "%s: a command without DWord Length must be one dword" % g.name)
        seen = {}
        for kind, g in self.order:
            if kind != "instruction":
                continue
            key = (g.opcode(), g.engine_mask)
            if key in seen:
                self.fail(self.lines.get((kind, g.name)), "%s has the opcode of %s" % (g.name, seen[key]))
            seen[key] = g.name

    def _check_group(self, g, line, base):
        limit = 32 * g.length if g.element_kind != "group" else g.size
        used = {}
        for f in g.fields:
            if f.kind == "group":
                n = f.group
                if n.size <= 0:
                    self.fail(line, "%s: nested group without size" % g.name)
                self._check_group(n, line, 0)
                if g.element_kind in ("struct", "register") and n.count == 0:
                    self.fail(line, "%s: only commands may hold a variable group" % g.name)
                span = [n.offset + i * n.size + b for i in range(n.count or 1)
                        for b in self._bits_used(n)]
                owner = "group at %d" % n.offset
            else:
                if f.kind == "float" and f.width != 32:
                    self.fail(line, "%s: float field %s is not 32 bits" % (g.name, f.name))
                if f.width > 64:
                    if f.kind != "struct":
                        self.fail(line, "%s: field %s is wider than 64 bits" % (g.name, f.name))
                elif f.start // 32 != f.end // 32 and f.width <= 32:
                    self.fail(line, "%s: field %s crosses a dword" % (g.name, f.name))
                if f.kind == "struct":
                    s = self.structs[f.params]
                    if f.start % 32 or f.width != 32 * s.length and s.length:
                        self.fail(line, "%s: struct field %s must cover whole dwords of %s"
                                  % (g.name, f.name, f.params))
                if f.kind == "sfixed" and f.width != sum(f.params) + 1:
                    self.fail(line, "%s: %s is not %d bits wide" % (g.name, f.name, sum(f.params) + 1))
                if f.kind == "ufixed" and f.width != sum(f.params):
                    self.fail(line, "%s: %s is not %d bits wide" % (g.name, f.name, sum(f.params)))
                if f.default is not None and f.default >> f.width:
                    self.fail(line, "%s: default of %s does not fit" % (g.name, f.name))
                span = range(f.start, f.end + 1)
                owner = f.name
            if g.element_kind != "instruction" or f.kind != "group" or f.group.count:
                if limit and max(span) >= limit and not (g.element_kind == "instruction" and self._tail_ok(g, f)):
                    self.fail(line, "%s: %s runs past the length" % (g.name, owner or "field"))
            for b in span:
                if b in used:
                    self.fail(line, "%s: %s overlaps %s" % (g.name, owner, used[b]))
                used[b] = owner

    def _bits_used(self, g):
        bits = []
        for f in g.fields:
            if f.kind == "group":
                n = f.group
                bits += [n.offset + i * n.size + b for i in range(n.count or 1) for b in self._bits_used(n)]
            else:
                bits += range(f.start, f.end + 1)
        return bits

    @staticmethod
    def _tail_ok(g, f):
        # A command may describe optional dwords after its length (a longer form chosen by its
        # DWord Length, such as a 64-bit immediate).
        return g.dword_length_field() is not None and f.kind != "group"


def identifier(name):
    """The C++ member name of a field: lower snake case of its words."""
    s = re.sub(r"[^0-9A-Za-z]+", "_", name).strip("_").lower()
    if not s:
        s = "value"
    if s[0].isdigit():
        s = "_" + s
    return s


def type_identifier(name):
    return re.sub(r"[^0-9A-Za-z_]", "_", name)
