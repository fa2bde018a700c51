"""Parsed model of the Vulkan API registry (vk.xml) and the video std registry (video.xml).

Every generator of the build imports this module instead of reading the XML itself, so that the
rules deciding what belongs to the `vulkan` API live in one place:

    import vkreg
    reg = vkreg.load("/path/to/registry")          # folder holding vk.xml and video.xml
    reg.entry_points()                             # {"instance": [...], "physical_device": [...], "device": [...]}
    reg.extension_table()                          # sorted Extension records
    reg.structs_extending("VkPhysicalDeviceFeatures2")

The model is plain records (dataclasses). Items whose `api` attribute excludes `vulkan` (for
example Vulkan SC variants) are dropped while parsing; everything else is kept, including
extensions that are disabled, provisional or platform specific, with the attributes needed to
filter them.
"""

from __future__ import annotations

import os
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Set, Tuple, Union

API = "vulkan"

# Base of the numbers of enum values that extensions add.
EXT_ENUM_BASE = 1000000000
EXT_ENUM_BLOCK = 1000

LEVEL_INSTANCE = "instance"
LEVEL_PHYSICAL_DEVICE = "physical_device"
LEVEL_DEVICE = "device"
LEVELS = (LEVEL_INSTANCE, LEVEL_PHYSICAL_DEVICE, LEVEL_DEVICE)

# First-parameter types that make a command device or physical-device level.
_DEVICE_LEVEL_HANDLES = ("VkDevice", "VkQueue", "VkCommandBuffer")
_PHYSICAL_DEVICE_LEVEL_HANDLES = ("VkPhysicalDevice",)

# Disabled in the registry, but drivers implement it for the platform loader: its commands
# belong to the driver's entry points and its name to the driver's extension table.
ANDROID_NATIVE_BUFFER = "VK_ANDROID_native_buffer"

PROVISIONAL_PLATFORM = "provisional"


def api_matches(api_attr: Optional[str], api: str = API) -> bool:
    """True when an element's `api` (or `supported`) attribute includes `api`; absent means all."""
    if api_attr is None:
        return True
    return api in api_attr.split(",")


def _text(elem: ET.Element, skip=("comment",)) -> str:
    """The C text of an element: its text and that of its children, leaving out comments."""
    parts = [elem.text or ""]
    for child in elem:
        if child.tag not in skip:
            parts.append(_text(child, skip))
        parts.append(child.tail or "")
    return "".join(parts)


def _squash(text: str) -> str:
    return " ".join(text.split())


# ---------------------------------------------------------------------------------------------
# Records


@dataclass
class Member:
    """A structure member, a command parameter or a function-pointer parameter."""

    name: str
    type: str                     # the named type (the <type> element)
    decl: str                     # the C declaration, whitespace squashed: "const char* pName"
    pointers: int = 0             # number of '*' in the declarator
    const: bool = False
    array: List[str] = field(default_factory=list)  # dimensions as written: ["4"], ["VK_UUID_SIZE"]
    bitfield: Optional[int] = None
    len: Optional[str] = None
    altlen: Optional[str] = None
    optional: Optional[str] = None
    values: Optional[str] = None  # for sType members: the structure type value
    noautovalidity: bool = False
    externsync: Optional[str] = None
    selector: Optional[str] = None
    selection: Optional[str] = None


@dataclass
class Type:
    name: str
    category: Optional[str]       # include, define, basetype, handle, enum, bitmask, funcpointer,
                                  # struct, union, or None for externally defined types
    source: str = "vk"            # "vk" or "video"
    alias: Optional[str] = None
    requires: Optional[str] = None
    bitvalues: Optional[str] = None
    text: str = ""                # the C text for include/define/basetype/handle/bitmask types
    deps: List[str] = field(default_factory=list)  # types and constants named in the definition
    members: List[Member] = field(default_factory=list)   # structs, unions
    params: List[Member] = field(default_factory=list)    # funcpointers
    return_type: Optional[str] = None                       # funcpointers: C text of the result
    parent: Optional[str] = None  # handles
    objtypeenum: Optional[str] = None
    structextends: List[str] = field(default_factory=list)
    returnedonly: bool = False
    allowduplicate: bool = False
    comment: Optional[str] = None

    @property
    def is_struct_like(self) -> bool:
        return self.category in ("struct", "union")

    @property
    def stype(self) -> Optional[str]:
        """The VkStructureType value a structure carries in its sType member, if any."""
        for m in self.members:
            if m.name == "sType" and m.type == "VkStructureType" and m.values:
                return m.values.split(",")[0]
        return None

    @property
    def dispatchable(self) -> bool:
        return self.category == "handle" and "VK_DEFINE_HANDLE" in self.text and \
            "NON_DISPATCHABLE" not in self.text


@dataclass
class EnumValue:
    """A named value: an enumerant of an enum/bitmask group, an API constant, or an extension's
    own constant (its revision, its name string...)."""

    name: str
    group: Optional[str] = None   # the enum/bitmask type it belongs to; None for constants
    value: Optional[int] = None   # numeric value when it has one
    text: Optional[str] = None    # the value as written in the registry ("256", "(~0U)", "\"VK_KHR_surface\"")
    ctype: Optional[str] = None   # constants: the C type given by the registry
    alias: Optional[str] = None
    bitpos: Optional[int] = None
    protect: Optional[str] = None
    deprecated: Optional[str] = None
    comment: Optional[str] = None
    providers: List[str] = field(default_factory=list)  # features/extensions that define it

    @property
    def is_alias(self) -> bool:
        return self.alias is not None


@dataclass
class EnumGroup:
    name: str
    kind: str                     # "enum", "bitmask" or "constants"
    bitwidth: int = 32
    values: Dict[str, EnumValue] = field(default_factory=dict)  # in definition order
    source: str = "vk"


@dataclass
class Command:
    name: str
    alias: Optional[str] = None
    return_type: str = "void"     # C text of the result type
    params: List[Member] = field(default_factory=list)
    successcodes: List[str] = field(default_factory=list)
    errorcodes: List[str] = field(default_factory=list)
    export: Optional[str] = None
    providers: List[str] = field(default_factory=list)  # features/extensions requiring it
    level: str = LEVEL_INSTANCE

    @property
    def first_param_type(self) -> Optional[str]:
        return self.params[0].type if self.params else None


@dataclass
class Require:
    """One <require> block of a feature or extension (already filtered by `api`)."""

    depends: Optional[str] = None
    comment: Optional[str] = None
    types: List[str] = field(default_factory=list)
    enums: List[EnumValue] = field(default_factory=list)  # values/constants defined or referenced here
    commands: List[str] = field(default_factory=list)
    features: List[Tuple[str, str]] = field(default_factory=list)  # (feature member names, struct)


@dataclass
class Interface:
    """What a core version (`feature`) or an extension brings."""

    name: str
    kind: str                     # "feature" or "extension"
    number: Union[int, str] = 0   # extension number, or the version number string of a feature
    requires: List[Require] = field(default_factory=list)
    depends: Optional[str] = None
    comment: Optional[str] = None
    # features
    api: Optional[str] = None
    apitype: Optional[str] = None
    # extensions
    ext_type: Optional[str] = None  # "instance" or "device"
    supported: List[str] = field(default_factory=list)
    platform: Optional[str] = None
    author: Optional[str] = None
    promotedto: Optional[str] = None
    deprecatedby: Optional[str] = None
    obsoletedby: Optional[str] = None
    specialuse: Optional[str] = None
    ratified: Optional[str] = None
    sortorder: int = 0
    nofeatures: bool = False

    @property
    def is_feature(self) -> bool:
        return self.kind == "feature"

    @property
    def is_extension(self) -> bool:
        return self.kind == "extension"

    @property
    def provisional(self) -> bool:
        return self.platform == PROVISIONAL_PLATFORM

    @property
    def is_vulkan(self) -> bool:
        """Part of the `vulkan` API: a vulkan feature, or an extension supported by vulkan."""
        if self.is_feature:
            return api_matches(self.api)
        return API in self.supported

    @property
    def internal(self) -> bool:
        return self.apitype == "internal"

    @property
    def version(self) -> Optional[Tuple[int, int]]:
        """(major, minor) of a feature."""
        if not self.is_feature:
            return None
        major, minor = str(self.number).split(".")
        return int(major), int(minor)

    def spec_version(self) -> Optional[int]:
        """The extension's revision, from its <NAME>_SPEC_VERSION constant."""
        for req in self.requires:
            for e in req.enums:
                if e.group is None and e.name.endswith("_SPEC_VERSION") and e.value is not None:
                    return e.value
        return None

    def name_macro(self) -> Optional[str]:
        """The extension's <NAME>_EXTENSION_NAME macro."""
        for req in self.requires:
            for e in req.enums:
                if e.group is None and e.name.endswith("_EXTENSION_NAME") and e.text:
                    return e.name
        return None

    def required_types(self) -> List[str]:
        return [t for r in self.requires for t in r.types]

    def required_commands(self) -> List[str]:
        return [c for r in self.requires for c in r.commands]


# Extensions and features share one record type.
Extension = Interface
Feature = Interface


# ---------------------------------------------------------------------------------------------
# Dependency expressions: "A+B" is all of, "A,B" any of, parentheses group; "+" binds tighter.

_DEP_TOKEN = re.compile(r"\s*([A-Za-z0-9_:]+|[(),+])")


def parse_depends(expr: Optional[str]):
    """Parses a `depends` expression into nested tuples: a name, ("and", [..]) or ("or", [..])."""
    if not expr:
        return None
    tokens = []
    pos = 0
    expr = expr.strip()
    while pos < len(expr):
        m = _DEP_TOKEN.match(expr, pos)
        if not m:
            raise ValueError(f"bad depends expression {expr!r} at {pos}")
        tokens.append(m.group(1))
        pos = m.end()
    i = 0

    def parse_or():
        nonlocal i
        terms = [parse_and()]
        while i < len(tokens) and tokens[i] == ",":
            i += 1
            terms.append(parse_and())
        return terms[0] if len(terms) == 1 else ("or", terms)

    def parse_and():
        nonlocal i
        terms = [parse_atom()]
        while i < len(tokens) and tokens[i] == "+":
            i += 1
            terms.append(parse_atom())
        return terms[0] if len(terms) == 1 else ("and", terms)

    def parse_atom():
        nonlocal i
        if i >= len(tokens):
            raise ValueError(f"truncated depends expression {expr!r}")
        tok = tokens[i]
        i += 1
        if tok == "(":
            node = parse_or()
            if i >= len(tokens) or tokens[i] != ")":
                raise ValueError(f"unbalanced parentheses in {expr!r}")
            i += 1
            return node
        if tok in "),+":
            raise ValueError(f"unexpected {tok!r} in {expr!r}")
        return tok

    node = parse_or()
    if i != len(tokens):
        raise ValueError(f"trailing tokens in {expr!r}")
    return node


def depends_names(expr: Optional[str]) -> Set[str]:
    """Every name an expression mentions (versions, extensions, Struct::feature terms)."""
    out: Set[str] = set()

    def walk(node):
        if node is None:
            return
        if isinstance(node, str):
            out.add(node)
        else:
            for n in node[1]:
                walk(n)

    walk(parse_depends(expr))
    return out


def depends_satisfied(expr: Optional[str], enabled: Iterable[str]) -> bool:
    """Evaluates an expression against a set of enabled names (an empty expression holds)."""
    have = set(enabled)

    def ev(node):
        if node is None:
            return True
        if isinstance(node, str):
            return node in have
        op, terms = node
        return all(ev(t) for t in terms) if op == "and" else any(ev(t) for t in terms)

    return ev(parse_depends(expr))


# ---------------------------------------------------------------------------------------------
# Parsing


def _parse_member(elem: ET.Element) -> Member:
    name_el = elem.find("name")
    type_el = elem.find("type")
    name = name_el.text if name_el is not None else ""
    decl = _squash(_text(elem))
    # The declarator: text between the type and the name holds '*' and const; after the name
    # come array dimensions and bitfield widths.
    head = []
    tail = []
    seen_name = False
    parts = [("text", elem.text or "")]
    for child in elem:
        if child.tag == "comment":
            parts.append(("text", child.tail or ""))
            continue
        parts.append((child.tag, _text(child)))
        parts.append(("text", child.tail or ""))
    for tag, txt in parts:
        if tag == "name":
            seen_name = True
            continue
        (tail if seen_name else head).append((tag, txt))
    head_text = "".join(t for _, t in head)
    tail_text = "".join(t for _, t in tail)
    array = re.findall(r"\[\s*([^\]]+?)\s*\]", tail_text)
    bitfield = None
    m = re.search(r":\s*(\d+)", tail_text)
    if m:
        bitfield = int(m.group(1))
    return Member(
        name=name,
        type=type_el.text if type_el is not None else "",
        decl=decl,
        pointers=head_text.count("*"),
        const="const" in head_text.split(),
        array=array,
        bitfield=bitfield,
        len=elem.get("len"),
        altlen=elem.get("altlen"),
        optional=elem.get("optional"),
        values=elem.get("values"),
        noautovalidity=elem.get("noautovalidity") == "true",
        externsync=elem.get("externsync"),
        selector=elem.get("selector"),
        selection=elem.get("selection"),
    )


def _named_deps(elem: ET.Element) -> List[str]:
    """Types and constants an element's C text names (<type> and <enum> children, any depth)."""
    out = []
    for child in elem.iter():
        if child is elem:
            continue
        if child.tag in ("type", "enum") and child.text:
            out.append(child.text.strip())
    return out


def _parse_int(text: str) -> Optional[int]:
    t = text.strip()
    neg = False
    if t.startswith("-"):
        neg, t = True, t[1:]
    t = t.rstrip("uUlL")
    try:
        v = int(t, 0)
    except ValueError:
        return None
    return -v if neg else v


class Registry:
    """The parsed registry: vk.xml, and video.xml in `video` (a Registry of its own)."""

    def __init__(self, source: str = "vk"):
        self.source = source
        self.path: Optional[str] = None
        self.types: Dict[str, Type] = {}
        self.groups: Dict[str, EnumGroup] = {}
        self.values: Dict[str, EnumValue] = {}     # every value and constant, by name
        self.constants: Dict[str, EnumValue] = {}  # the "API Constants" group
        self.commands: Dict[str, Command] = {}
        self.features: List[Interface] = []
        self.extensions: List[Interface] = []      # document order
        self.interfaces: Dict[str, Interface] = {}
        self.platforms: Dict[str, str] = {}        # platform name -> protect macro
        self.tags: List[str] = []
        self.video: Optional["Registry"] = None
        self.header_version: Optional[int] = None
        self._provider_map: Optional[Dict[str, List[str]]] = None

    # -- loading ---------------------------------------------------------------------------------

    def parse(self, path: str) -> "Registry":
        self.path = path
        root = ET.parse(path).getroot()
        for p in root.iterfind("platforms/platform"):
            self.platforms[p.get("name")] = p.get("protect")
        self.tags = [t.get("name") for t in root.iterfind("tags/tag")]
        for t in root.iterfind("types/type"):
            self._parse_type(t)
        for e in root.iterfind("enums"):
            self._parse_group(e)
        for c in root.iterfind("commands/command"):
            self._parse_command(c)
        for f in root.iterfind("feature"):
            if api_matches(f.get("api")):
                self._parse_interface(f, "feature")
        for x in root.iterfind("extensions/extension"):
            self._parse_interface(x, "extension")
        self._resolve_command_aliases()
        hv = self.types.get("VK_HEADER_VERSION")
        if hv is not None:
            m = re.search(r"VK_HEADER_VERSION\s+(\d+)", hv.text)
            if m:
                self.header_version = int(m.group(1))
        return self

    def _parse_type(self, t: ET.Element) -> None:
        if not api_matches(t.get("api")):
            return
        cat = t.get("category")
        name = t.get("name")
        if name is None:
            n = t.find("name")
            if n is None:
                n = t.find("proto/name")
            name = n.text
        typ = Type(name=name, category=cat, source=self.source, alias=t.get("alias"),
                   requires=t.get("requires"), bitvalues=t.get("bitvalues"),
                   parent=t.get("parent"), objtypeenum=t.get("objtypeenum"),
                   returnedonly=t.get("returnedonly") == "true",
                   allowduplicate=t.get("allowduplicate") == "true",
                   comment=t.get("comment"))
        if t.get("structextends"):
            typ.structextends = t.get("structextends").split(",")
        if cat in ("struct", "union"):
            typ.members = [_parse_member(m) for m in t.findall("member")
                           if api_matches(m.get("api"))]
            for m in t.findall("member"):
                if api_matches(m.get("api")):
                    typ.deps.extend(_named_deps(m))
        elif cat == "funcpointer":
            proto = t.find("proto")
            typ.return_type = _squash(_text(proto).replace(name, "", 1)) if proto is not None else "void"
            typ.params = [_parse_member(p) for p in t.findall("param") if api_matches(p.get("api"))]
            typ.deps = _named_deps(t)
        else:
            typ.text = _text(t)
            typ.deps = _named_deps(t)
            if name in typ.deps:
                typ.deps.remove(name)
        for extra in (typ.requires, typ.bitvalues, typ.alias):
            if extra:
                typ.deps.append(extra)
        # A define's text names the macros it expands to; the define itself is its own name.
        typ.deps = [d for d in dict.fromkeys(typ.deps) if d != name]
        if name in self.types and self.types[name].category is not None and cat is None:
            return  # keep a real definition over a later placeholder
        self.types[name] = typ

    def _parse_group(self, e: ET.Element) -> None:
        name = e.get("name")
        kind = e.get("type") or "constants"
        group = EnumGroup(name=name, kind=kind, bitwidth=int(e.get("bitwidth", "32")),
                          source=self.source)
        is_constants = kind == "constants"
        for v in e.findall("enum"):
            if not api_matches(v.get("api")):
                continue
            ev = self._value_from(v, None if is_constants else name, None)
            ev.providers.append(name if not is_constants else "API Constants")
            group.values[ev.name] = ev
            self.values[ev.name] = ev
            if is_constants:
                self.constants[ev.name] = ev
        if not is_constants:
            self.groups[name] = group

    def _value_from(self, v: ET.Element, group: Optional[str], extnumber: Optional[int]) -> EnumValue:
        ev = EnumValue(name=v.get("name"), group=group, alias=v.get("alias"),
                       protect=v.get("protect"), deprecated=v.get("deprecated"),
                       comment=v.get("comment"), ctype=v.get("type"))
        if v.get("value") is not None:
            ev.text = v.get("value")
            ev.value = _parse_int(ev.text)
        elif v.get("bitpos") is not None:
            ev.bitpos = int(v.get("bitpos"))
            ev.value = 1 << ev.bitpos
        elif v.get("offset") is not None:
            number = int(v.get("extnumber")) if v.get("extnumber") else extnumber
            val = EXT_ENUM_BASE + (number - 1) * EXT_ENUM_BLOCK + int(v.get("offset"))
            ev.value = -val if v.get("dir") == "-" else val
        return ev

    def _parse_command(self, c: ET.Element) -> None:
        if not api_matches(c.get("api")):
            return
        if c.get("alias"):
            self.commands[c.get("name")] = Command(name=c.get("name"), alias=c.get("alias"))
            return
        proto = c.find("proto")
        name = proto.find("name").text
        cmd = Command(
            name=name,
            return_type=_squash(_text(proto).replace(name, "", 1)),
            params=[_parse_member(p) for p in c.findall("param") if api_matches(p.get("api"))],
            successcodes=(c.get("successcodes") or "").split(",") if c.get("successcodes") else [],
            errorcodes=(c.get("errorcodes") or "").split(",") if c.get("errorcodes") else [],
            export=c.get("export"),
        )
        cmd.level = command_level(cmd.first_param_type)
        self.commands[name] = cmd

    def _resolve_command_aliases(self) -> None:
        for cmd in self.commands.values():
            if cmd.alias:
                target = self.command_target(cmd.name)
                cmd.return_type = target.return_type
                cmd.params = target.params
                cmd.successcodes = target.successcodes
                cmd.errorcodes = target.errorcodes
                cmd.level = target.level

    def _parse_interface(self, x: ET.Element, kind: str) -> None:
        iface = Interface(name=x.get("name"), kind=kind, depends=x.get("depends"),
                          comment=x.get("comment"), api=x.get("api"), apitype=x.get("apitype"))
        if kind == "feature":
            iface.number = x.get("number")
        else:
            iface.number = int(x.get("number"))
            iface.ext_type = x.get("type")
            iface.supported = (x.get("supported") or "").split(",")
            iface.platform = x.get("platform")
            iface.author = x.get("author")
            iface.promotedto = x.get("promotedto")
            iface.deprecatedby = x.get("deprecatedby")
            iface.obsoletedby = x.get("obsoletedby")
            iface.specialuse = x.get("specialuse")
            iface.ratified = x.get("ratified")
            iface.sortorder = int(x.get("sortorder", "0"))
            iface.nofeatures = x.get("nofeatures") == "true"
        extnumber = iface.number if kind == "extension" else None
        for r in x.findall("require"):
            if not api_matches(r.get("api")):
                continue
            req = Require(depends=r.get("depends"), comment=r.get("comment"))
            for ch in r:
                if ch.tag == "type":
                    req.types.append(ch.get("name"))
                elif ch.tag == "command":
                    req.commands.append(ch.get("name"))
                elif ch.tag == "feature":
                    req.features.append((ch.get("name"), ch.get("struct")))
                elif ch.tag == "enum":
                    if not api_matches(ch.get("api")):
                        continue
                    req.enums.append(self._require_enum(ch, extnumber, iface.name))
            iface.requires.append(req)
        for req in iface.requires:
            for cname in req.commands:
                cmd = self.commands.get(cname)
                if cmd is not None and iface.name not in cmd.providers:
                    cmd.providers.append(iface.name)
        self.interfaces[iface.name] = iface
        (self.features if kind == "feature" else self.extensions).append(iface)

    def _require_enum(self, ch: ET.Element, extnumber: Optional[int], provider: str) -> EnumValue:
        name = ch.get("name")
        group = ch.get("extends")
        has_def = any(ch.get(a) is not None for a in ("value", "bitpos", "offset", "alias"))
        if not has_def:
            # A reference to a value defined elsewhere (an API constant, usually).
            known = self.values.get(name)
            if known is not None:
                if provider not in known.providers:
                    known.providers.append(provider)
                return known
            return EnumValue(name=name, group=group)
        ev = self._value_from(ch, group, extnumber)
        known = self.values.get(name)
        if known is not None:
            if known.value is not None and ev.value is not None and known.value != ev.value:
                raise ValueError(f"{name} defined as {known.value} and as {ev.value}")
            # The same value defined again by another interface (an extension and the core
            # version it was promoted to): one value, several providers.
            if provider not in known.providers:
                known.providers.append(provider)
            if known.protect and not ev.protect:
                known.protect = None
            return known
        ev.providers.append(provider)
        self.values[name] = ev
        if group is not None:
            g = self.groups.get(group)
            if g is None:
                g = self.groups[group] = EnumGroup(name=group, kind="enum", source=self.source)
            g.values[name] = ev
        return ev

    # -- lookups ---------------------------------------------------------------------------------

    def type_target(self, name: str) -> Type:
        """Follows type aliases to the defining type."""
        return _alias_target(self.types, name)

    def command_target(self, name: str) -> Command:
        return _alias_target(self.commands, name)

    def value_target(self, name: str) -> EnumValue:
        return _alias_target(self.values, name)

    def constant_value(self, name: str) -> int:
        """Numeric value of a constant usable as an array size (API or video constant)."""
        for reg in (self, self.video):
            if reg is not None and name in reg.values:
                v = reg.value_target(name)
                if v.value is None:
                    raise ValueError(f"constant {name} has no numeric value")
                return v.value
        raise KeyError(name)

    def resolve_type(self, name: str) -> Type:
        """The definition of a type, looking into video.xml for the StdVideo* types that vk.xml
        only names."""
        t = self.types.get(name)
        if (t is None or t.category is None) and self.video is not None and name in self.video.types:
            vt = self.video.types[name]
            if vt.category is not None:
                return vt
        if t is None:
            raise KeyError(name)
        return t

    def is_supported(self, interface_name: str) -> bool:
        """A vulkan feature, or an extension whose `supported` includes vulkan."""
        iface = self.interfaces.get(interface_name)
        return iface is not None and iface.is_vulkan

    def extension(self, name: str) -> Interface:
        iface = self.interfaces[name]
        if not iface.is_extension:
            raise KeyError(name)
        return iface

    def public_name(self, interface_name: str) -> str:
        """The name applications know an interface by: internal building blocks of a core
        version (VK_BASE_VERSION_1_1, VK_GRAPHICS_VERSION_1_1...) map to that version
        (VK_VERSION_1_1); everything else maps to itself."""
        iface = self.interfaces.get(interface_name)
        if iface is None or not iface.is_feature or not iface.internal:
            return interface_name
        for f in self.features:
            if not f.internal and f.number == iface.number and api_matches(f.api):
                return f.name
        return interface_name

    def public_providers(self, names: Iterable[str]) -> List[str]:
        return list(dict.fromkeys(self.public_name(n) for n in names))

    def feature_interfaces(self) -> List[Interface]:
        return [f for f in self.features if f.is_vulkan]

    def api_versions(self) -> List[Interface]:
        """The public core versions VK_VERSION_1_0..; internal building blocks left out."""
        return [f for f in self.feature_interfaces() if not f.internal]

    # -- derived lists ---------------------------------------------------------------------------

    def entry_point_providers(self, cmd: Command) -> List[str]:
        """The interfaces that make a command an entry point of the driver: vulkan features and
        vulkan-supported non-provisional extensions, plus VK_ANDROID_native_buffer. Core
        versions are given by their public names (VK_VERSION_1_1)."""
        out = []
        for p in cmd.providers:
            iface = self.interfaces[p]
            if iface.is_feature and iface.is_vulkan:
                out.append(p)
            elif iface.is_extension and iface.is_vulkan and not iface.provisional:
                out.append(p)
            elif p == ANDROID_NATIVE_BUFFER:
                out.append(p)
        return self.public_providers(out)

    def entry_points(self) -> Dict[str, List[Command]]:
        """Commands by level, in registry order, aliases included."""
        out: Dict[str, List[Command]] = {lvl: [] for lvl in LEVELS}
        for cmd in self.commands.values():
            if self.entry_point_providers(cmd):
                out[cmd.level].append(cmd)
        return out

    def extension_table(self, ext_type: Optional[str] = None) -> List[Interface]:
        """Extensions a driver can advertise: every vulkan-supported extension (provisional ones
        included) plus VK_ANDROID_native_buffer, sorted KHR first, then EXT, then the rest, each
        by name in byte order. `ext_type` narrows to "instance" or "device"."""
        exts = [x for x in self.extensions
                if x.is_vulkan or x.name == ANDROID_NATIVE_BUFFER]
        if ext_type is not None:
            exts = [x for x in exts if x.ext_type == ext_type]
        return sorted(exts, key=extension_sort_key)

    def instance_extensions(self) -> List[Interface]:
        return self.extension_table("instance")

    def device_extensions(self) -> List[Interface]:
        return self.extension_table("device")

    def type_providers(self, name: str) -> List[str]:
        """Interfaces whose <require> names a type directly."""
        return list(self._type_provider_map().get(name, ()))

    def structs_extending(self, base: str, include_provisional: bool = False) -> List[Type]:
        """Structures whose `structextends` names `base`, provided by a vulkan feature or a
        vulkan-supported extension (provisional ones only on request), in registry order."""
        providers = self._type_provider_map()
        out = []
        for t in self.types.values():
            if t.category != "struct" or t.alias or base not in t.structextends:
                continue
            ok = False
            for p in providers.get(t.name, ()):
                iface = self.interfaces[p]
                if not iface.is_vulkan:
                    continue
                if iface.provisional and not include_provisional:
                    continue
                ok = True
            if ok:
                out.append(t)
        return out

    def _type_provider_map(self) -> Dict[str, List[str]]:
        if self._provider_map is None:
            cache: Dict[str, List[str]] = {}
            for i in self.features + self.extensions:
                for r in i.requires:
                    for tname in r.types:
                        names = cache.setdefault(tname, [])
                        if i.name not in names:
                            names.append(i.name)
            self._provider_map = cache
        return self._provider_map

    def stype_structs(self) -> Dict[str, Type]:
        """VkStructureType value name -> structure carrying it."""
        return {t.stype: t for t in self.types.values() if t.category == "struct" and t.stype}

    def group_values(self, group: str, include_aliases: bool = True) -> List[EnumValue]:
        """Values of an enum/bitmask group that the vulkan API defines (values added by disabled
        or non-vulkan extensions left out)."""
        g = self.groups.get(group)
        if g is None:
            return []
        out = []
        for v in g.values.values():
            if not include_aliases and v.alias:
                continue
            if self._value_is_vulkan(v):
                out.append(v)
        return out

    def _value_is_vulkan(self, v: EnumValue) -> bool:
        for p in v.providers:
            if p == v.group or self.is_supported(p):
                return True
        return False


def _alias_target(table, name: str):
    """Follows the aliases of a type, command or enum value to the item that defines it."""
    item = table[name]
    seen = set()
    while item.alias:
        if item.name in seen:
            raise ValueError(f"alias loop at {name}")
        seen.add(item.name)
        item = table[item.alias]
    return item


def command_level(first_param_type: Optional[str]) -> str:
    if first_param_type in _DEVICE_LEVEL_HANDLES:
        return LEVEL_DEVICE
    if first_param_type in _PHYSICAL_DEVICE_LEVEL_HANDLES:
        return LEVEL_PHYSICAL_DEVICE
    return LEVEL_INSTANCE


def extension_sort_key(ext: Interface):
    name = ext.name
    if name.startswith("VK_KHR_"):
        rank = 0
    elif name.startswith("VK_EXT_"):
        rank = 1
    else:
        rank = 2
    return rank, name.encode()


def load(registry_dir: Optional[str] = None) -> Registry:
    """Loads vk.xml and video.xml from a folder (default: $ZORN_REGISTRY_DIR)."""
    if registry_dir is None:
        registry_dir = os.environ.get("ZORN_REGISTRY_DIR")
        if not registry_dir:
            raise ValueError("no registry folder given and ZORN_REGISTRY_DIR is not set")
    reg = Registry("vk").parse(os.path.join(registry_dir, "vk.xml"))
    video_path = os.path.join(registry_dir, "video.xml")
    if os.path.exists(video_path):
        reg.video = Registry("video").parse(video_path)
    return reg


# ---------------------------------------------------------------------------------------------
# Format descriptions (the <formats> section of vk.xml)


@dataclass
class FormatComponent:
    name: str                     # R, G, B, A, D, S, E or X
    bits: str                     # a number, or "compressed"
    numeric_format: str           # UNORM, SFLOAT, ...
    plane_index: Optional[int] = None


@dataclass
class FormatPlane:
    index: int
    width_divisor: int
    height_divisor: int
    compatible: str               # the single-plane format a view of the plane uses


@dataclass
class FormatDescription:
    name: str
    format_class: str
    block_size: int
    texels_per_block: int
    block_extent: Optional[str] = None
    packed: Optional[int] = None
    compressed: Optional[str] = None
    chroma: Optional[str] = None  # "420", "422", "444" for the YCbCr formats
    components: List[FormatComponent] = field(default_factory=list)
    planes: List[FormatPlane] = field(default_factory=list)


def format_descriptions(reg: "Registry") -> Dict[str, FormatDescription]:
    """The registry's format descriptions by VkFormat name, in registry order."""
    cached = getattr(reg, "_format_descriptions", None)
    if cached is not None:
        return cached
    out: Dict[str, FormatDescription] = {}
    root = ET.parse(reg.path).getroot()
    for f in root.iterfind("formats/format"):
        desc = FormatDescription(
            name=f.get("name"), format_class=f.get("class"),
            block_size=int(f.get("blockSize")), texels_per_block=int(f.get("texelsPerBlock")),
            block_extent=f.get("blockExtent"),
            packed=int(f.get("packed")) if f.get("packed") else None,
            compressed=f.get("compressed"), chroma=f.get("chroma"))
        for c in f.findall("component"):
            pi = c.get("planeIndex")
            desc.components.append(FormatComponent(
                name=c.get("name"), bits=c.get("bits"), numeric_format=c.get("numericFormat"),
                plane_index=int(pi) if pi is not None else None))
        for p in f.findall("plane"):
            desc.planes.append(FormatPlane(
                index=int(p.get("index")), width_divisor=int(p.get("widthDivisor")),
                height_divisor=int(p.get("heightDivisor")), compatible=p.get("compatible")))
        out[desc.name] = desc
    reg._format_descriptions = out
    return out
