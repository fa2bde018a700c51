#!/usr/bin/env python3
"""Writes the project's Vulkan API headers from the registry.

Output, under the folder given with --out:
    vulkan/vulkan.h              what code includes; pulls in the rest
    vulkan/vk_platform.h         calling-convention macros and the C integer types
    vulkan/vulkan_core.h         every platform-independent version and extension
    vulkan/vulkan_<platform>.h   the window-system sections, included by vulkan.h behind the
                                 usual VK_USE_PLATFORM_* macros; vulkan_beta.h holds the
                                 provisional extensions behind VK_ENABLE_BETA_EXTENSIONS
    vk_video/*.h                 the video std types, one header per codec part

Layout of a header: one section per core version or extension, in registry order (versions,
then extensions by sort order and number). Every type, constant and command is written once, in
the first section that needs it, after everything it refers to. A section that needs something
also needed by a platform-independent section takes it from there, so that the platform headers
only hold what is theirs.

The plan (which item lives in which section) is exposed as `plan_headers()` for the generators
that need to know what the header declares, such as the layout checks.
"""

from __future__ import annotations

import os
import re
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

CORE = "core"

# Platforms the driver builds for: header file and the order vulkan.h includes them in.
# Types of the other platforms are left out together with their structures and commands.
PLATFORM_HEADERS = {
    "wayland": "vulkan_wayland.h",
    "xcb": "vulkan_xcb.h",
    "xlib": "vulkan_xlib.h",
    "xlib_xrandr": "vulkan_xlib_xrandr.h",
    vkreg.PROVISIONAL_PLATFORM: "vulkan_beta.h",
}

_CATEGORY_ORDER = {
    "include": 0, "define": 1, None: 1, "basetype": 2, "handle": 3, "constant": 4, "enum": 5,
    "bitmask": 6, "funcpointer": 7, "struct": 8, "union": 8,
}

ENUM_MAX = "0x7FFFFFFF"


# ---------------------------------------------------------------------------------------------
# Items: what a header declares. Types and constants share the C namespace of macros and type
# names, and commands have their own; the keys keep them apart.


def tkey(name: str) -> Tuple[str, str]:
    return ("t", name)


def ckey(name: str) -> Tuple[str, str]:
    return ("c", name)


def vkey(name: str) -> Tuple[str, str]:
    return ("v", name)


@dataclass
class Section:
    name: str
    header: str                       # CORE, a platform name, or a video header name
    interfaces: List[vkreg.Interface]
    direct: List[Tuple[str, str]] = field(default_factory=list)  # items named by its <require>s
    items: List[Tuple[str, str]] = field(default_factory=list)   # items it declares, in order

    @property
    def guard_macro(self) -> str:
        return self.name


@dataclass
class Plan:
    reg: vkreg.Registry
    sections: List[Section]
    home: Dict[Tuple[str, str], Section]
    native_includes: Dict[str, List[str]]  # platform -> system headers its sections need

    def declared_types(self, header: Optional[str] = None) -> List[str]:
        out = []
        for s in self.sections:
            if header is None or s.header == header:
                out.extend(n for k, n in s.items if k == "t")
        return out


class _Graph:
    """Dependencies between items of one registry (vk.xml or video.xml)."""

    def __init__(self, reg: vkreg.Registry):
        self.reg = reg

    def deps(self, key: Tuple[str, str]) -> List[Tuple[str, str]]:
        kind, name = key
        if kind == "t":
            t = self.reg.types.get(name)
            if t is None:
                return []
            return [k for k in (self.classify(d) for d in t.deps) if k is not None]
        if kind == "c":
            # An alias is written out with its target's full signature.
            target = self.reg.command_target(name)
            out = [tkey(p.type) for p in target.params if p.type in self.reg.types]
            for tok in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", target.return_type):
                if tok in self.reg.types:
                    out.append(tkey(tok))
            return out
        if kind == "v":
            v = self.reg.values.get(name)
            if v is not None and v.alias:
                k = self.classify(v.alias)
                return [k] if k is not None else []
            return []
        return []

    def classify(self, name: str) -> Optional[Tuple[str, str]]:
        if name in self.reg.types:
            return tkey(name)
        v = self.reg.values.get(name)
        if v is not None and v.group is None:
            return vkey(name)
        return None


def _require_items(reg: vkreg.Registry, iface: vkreg.Interface) -> List[Tuple[str, str]]:
    out = []
    for req in iface.requires:
        for tname in req.types:
            out.append(tkey(tname))
        for ev in req.enums:
            if ev.group is None and ev.name in reg.values:
                out.append(vkey(ev.name))
        for cname in req.commands:
            if cname in reg.commands:
                out.append(ckey(cname))
    return list(dict.fromkeys(out))


def _closure(graph: _Graph, roots: List[Tuple[str, str]]) -> Set[Tuple[str, str]]:
    seen: Set[Tuple[str, str]] = set()
    stack = list(roots)
    while stack:
        k = stack.pop()
        if k in seen:
            continue
        seen.add(k)
        stack.extend(graph.deps(k))
    return seen


def _api_sections(reg: vkreg.Registry) -> List[Section]:
    """One section per public core version (with the internal parts it is built from), then one
    per extension in the header: platform-independent ones first, then the platforms'."""
    sections: List[Section] = []
    pending: List[vkreg.Interface] = []
    for f in reg.feature_interfaces():
        pending.append(f)
        if not f.internal:
            sections.append(Section(name=f.name, header=CORE, interfaces=pending))
            pending = []
    if pending:
        sections.append(Section(name=pending[-1].name, header=CORE, interfaces=pending))
    exts = [x for x in reg.extensions
            if x.is_vulkan and (x.platform is None or x.platform in PLATFORM_HEADERS)]
    exts.sort(key=lambda x: (x.sortorder, x.number))
    sections += [Section(name=x.name, header=CORE, interfaces=[x]) for x in exts if x.platform is None]
    for platform in PLATFORM_HEADERS:
        sections += [Section(name=x.name, header=platform, interfaces=[x])
                     for x in exts if x.platform == platform]
    return sections


def _assign(graph: _Graph, sections: List[Section], shared_header: Optional[str]) -> Dict:
    """Gives every item a home section: the first section of `shared_header` that needs it, else
    the first section that needs it at all. Returns the home map."""
    home: Dict[Tuple[str, str], Section] = {}
    closures = []
    for s in sections:
        s.direct = []
        for iface in s.interfaces:
            s.direct += _require_items(graph.reg, iface)
        s.direct = list(dict.fromkeys(s.direct))
        closures.append(_closure(graph, s.direct))
    for s, cl in zip(sections, closures):
        if shared_header is not None and s.header != shared_header:
            continue
        for k in cl:
            home.setdefault(k, s)
    for s, cl in zip(sections, closures):
        for k in cl:
            home.setdefault(k, s)
    return home


def _category(graph: _Graph, key: Tuple[str, str]) -> int:
    kind, name = key
    if kind == "v":
        return _CATEGORY_ORDER["constant"]
    if kind == "c":
        return 99
    t = graph.reg.types.get(name)
    return _CATEGORY_ORDER.get(t.category if t else None, 1)


def _order_items(graph: _Graph, sections: List[Section], home: Dict, may_use) -> None:
    """Fills each section's item list: its direct items by category, each after its own
    dependencies, commands last. `may_use(h, s)` tells whether section s may rely on an item
    that section h declares."""
    done: Set[Tuple[str, str]] = set()
    for s in sections:
        active: Set[Tuple[str, str]] = set()

        def visit(k, s=s, active=active):
            if k in done:
                return
            h = home[k]
            if h is not s:
                if not may_use(h, s):
                    raise RuntimeError(f"{k[1]} needed by {s.name} is declared in {h.name}")
                return
            if k in active:
                raise RuntimeError(f"{k[1]} depends on itself")
            active.add(k)
            for d in graph.deps(k):
                visit(d)
            active.discard(k)
            done.add(k)
            s.items.append(k)

        for k in sorted(s.direct, key=lambda k: _category(graph, k)):
            visit(k)


def plan_headers(reg: vkreg.Registry) -> Plan:
    graph = _Graph(reg)
    sections = _api_sections(reg)
    home = _assign(graph, sections, CORE)
    # A platform header follows vulkan_core.h and may use what it declares.
    _order_items(graph, sections, home, lambda h, s: h.header in (s.header, CORE))
    natives: Dict[str, List[str]] = {}
    for platform in PLATFORM_HEADERS:
        found: List[str] = []
        for s in sections:
            if s.header != platform:
                continue
            for k in sorted(_closure(graph, s.direct)):
                t = reg.types.get(k[1]) if k[0] == "t" else None
                if t is not None and t.category == "include" and not t.text.strip():
                    found.append(t.name)
        natives[platform] = list(dict.fromkeys(found))
    return Plan(reg=reg, sections=sections, home=home, native_includes=natives)


def plan_video_headers(reg: vkreg.Registry) -> Plan:
    """One section per video header. An item lives in the first header that needs it; later
    headers get it by including that one, as their <require> lists say."""
    video = reg.video
    graph = _Graph(video)
    sections = [Section(name=x.name, header=x.name, interfaces=[x])
                for x in video.extensions if x.is_vulkan]
    home = _assign(graph, sections, None)
    _order_items(graph, sections, home, lambda h, s: sections.index(h) < sections.index(s))
    return Plan(reg=video, sections=sections, home=home, native_includes={})


# ---------------------------------------------------------------------------------------------
# Rendering


def _snake(name: str) -> str:
    return re.sub(r"([0-9]+|[a-z_])([A-Z0-9])", r"\1_\2", name).upper()


def enum_max_name(reg: vkreg.Registry, group: str, tags: List[str]) -> str:
    """VkImageAspectFlagBits -> VK_IMAGE_ASPECT_FLAG_BITS_MAX_ENUM,
    VkColorSpaceKHR -> VK_COLOR_SPACE_MAX_ENUM_KHR."""
    suffix = ""
    base = group
    for tag in sorted(tags, key=len, reverse=True):
        if group.endswith(tag) and len(group) > len(tag) and group[-len(tag) - 1].islower():
            suffix, base = "_" + tag, group[: -len(tag)]
            break
    return f"{_snake(base)}_MAX_ENUM{suffix}"


def _value32(v: vkreg.EnumValue) -> str:
    if v.bitpos is not None:
        return f"0x{v.value:08X}"
    if v.text is not None:
        return v.text
    return str(v.value)


def _value64(v: vkreg.EnumValue) -> str:
    if v.bitpos is not None or (v.text or "").lower().startswith("0x"):
        return f"0x{v.value:016X}ULL"
    return f"{v.value}ULL"


def _guarded(lines: List[str], protect: Optional[str]) -> List[str]:
    if not protect:
        return lines
    return [f"#ifdef {protect}"] + lines + ["#endif"]


def _group_values(reg: vkreg.Registry, group: str) -> Tuple[List[vkreg.EnumValue], List[vkreg.EnumValue]]:
    """The group's values and its aliases, aliases ordered after what they name."""
    vals = reg.group_values(group)
    plain = [v for v in vals if not v.alias]
    names = {v.name for v in plain}
    pending = [v for v in vals if v.alias]
    aliases = []
    while pending:
        rest = []
        for v in pending:
            if v.alias in names:
                aliases.append(v)
                names.add(v.name)
            else:
                rest.append(v)
        if len(rest) == len(pending):
            break  # names values outside the API: left out
        pending = rest
    return plain, aliases


def _protect_of(reg: vkreg.Registry, v: vkreg.EnumValue) -> Optional[str]:
    seen = set()
    while v is not None and v.name not in seen:
        if v.protect:
            return v.protect
        seen.add(v.name)
        v = reg.values.get(v.alias) if v.alias else None
    return None


def render_enum(reg: vkreg.Registry, t: vkreg.Type, tags: List[str]) -> List[str]:
    g = reg.groups.get(t.name)
    if g is not None and g.bitwidth == 64:
        lines = [f"typedef VkFlags64 {t.name};"]
        plain, aliases = _group_values(reg, t.name)
        for v in plain + aliases:
            target = reg.value_target(v.name)
            lines += _guarded([f"static const {t.name} {v.name} = {_value64(target)};"],
                              _protect_of(reg, v))
        return lines
    lines = [f"typedef enum {t.name} {{"]
    if g is not None:
        plain, aliases = _group_values(reg, t.name)
        for v in plain:
            lines += _guarded([f"    {v.name} = {_value32(v)},"], v.protect)
        for v in aliases:
            lines += _guarded([f"    {v.name} = {v.alias},"], _protect_of(reg, v))
    lines.append(f"    {enum_max_name(reg, t.name, tags)} = {ENUM_MAX}")
    lines.append(f"}} {t.name};")
    return lines


def render_struct(t: vkreg.Type) -> List[str]:
    kw = t.category
    lines = [f"typedef {kw} {t.name} {{"]
    lines += [f"    {m.decl};" for m in t.members]
    lines.append(f"}} {t.name};")
    return lines


def _param_list(params: List[vkreg.Member]) -> str:
    return ", ".join(p.decl for p in params) if params else "void"


def render_funcpointer(t: vkreg.Type) -> List[str]:
    return [f"typedef {t.return_type} (VKAPI_PTR *{t.name})({_param_list(t.params)});"]


def render_constant(v: vkreg.EnumValue) -> List[str]:
    if v.alias:
        return [f"#define {v.name} {v.alias}"]
    text = v.text if v.text is not None else str(v.value)
    if re.fullmatch(r"\d+", text):
        if v.ctype == "uint32_t":
            text += "U"
        elif v.ctype == "uint64_t":
            text += "ULL"
    return [f"#define {v.name} {text}"]


def render_type(reg: vkreg.Registry, t: vkreg.Type, tags: List[str]) -> List[str]:
    if t.alias:
        return [f"typedef {t.alias} {t.name};"]
    cat = t.category
    if cat is None:
        return []  # defined by a header this one includes
    if cat == "enum":
        return render_enum(reg, t, tags)
    if cat in ("struct", "union"):
        return render_struct(t)
    if cat == "funcpointer":
        return render_funcpointer(t)
    text = t.text.strip("\n")
    if not text.strip():
        return []
    return [line.rstrip() for line in text.strip().splitlines()]


def render_commands(reg: vkreg.Registry, names: List[str]) -> List[str]:
    if not names:
        return []
    lines = []
    for n in names:
        c = reg.command_target(n)
        lines.append(f"typedef {c.return_type} (VKAPI_PTR *PFN_{n})({_param_list(c.params)});")
    lines += ["", "#ifndef VK_NO_PROTOTYPES"]
    for n in names:
        c = reg.command_target(n)
        if c.params:
            params = ",\n".join("    " + p.decl for p in c.params)
            lines.append(f"VKAPI_ATTR {c.return_type} VKAPI_CALL {n}(\n{params});")
        else:
            lines.append(f"VKAPI_ATTR {c.return_type} VKAPI_CALL {n}(void);")
        lines.append("")
    lines[-1] = "#endif"
    return lines


def render_section(reg: vkreg.Registry, s: Section, tags: List[str]) -> List[str]:
    lines = [f"// {s.name} is a preprocessor guard. Do not pass it to API calls.",
             f"#define {s.guard_macro} 1"]
    commands = []
    for kind, name in s.items:
        if kind == "c":
            commands.append(name)
            continue
        if kind == "v":
            block = render_constant(reg.values[name])
        else:
            block = render_type(reg, reg.types[name], tags)
        if block:
            lines += block
            if kind == "t" and reg.types[name].category in ("enum", "struct", "union") and \
                    not reg.types[name].alias:
                lines.append("")
    if commands:
        if lines[-1] != "":
            lines.append("")
        lines += render_commands(reg, commands)
    while lines and lines[-1] == "":
        lines.pop()
    return lines + ["", ""]


BANNER = """/*
** Generated by tools/registry/vkheader.py from the registry {what}.
** Do not edit: change the generator instead.
*/
"""


def _wrap(guard: str, body: List[str], what: str, extern_c: bool = True) -> str:
    out = [f"#ifndef {guard}", f"#define {guard} 1", "", BANNER.format(what=what).rstrip(), ""]
    if extern_c:
        out += ["", "#ifdef __cplusplus", 'extern "C" {', "#endif", "", ""]
    out += body
    if extern_c:
        out += ["#ifdef __cplusplus", "}", "#endif", ""]
    out += ["#endif", ""]
    return "\n".join(out)


VK_PLATFORM_H = """\
/* Calling conventions and base types of the API's declarations on the platforms the driver runs
   on (Linux on x86 and x86-64), where the system's default calling convention applies. */
#ifndef VKAPI_ATTR
#define VKAPI_ATTR
#endif
#ifndef VKAPI_CALL
#define VKAPI_CALL
#endif
#ifndef VKAPI_PTR
#define VKAPI_PTR
#endif

#include <stddef.h>
#if !defined(VK_NO_STDINT_H)
#include <stdint.h>
#endif
"""


def header_files(reg: vkreg.Registry) -> List[str]:
    """Paths, relative to the include folder, of every header `render_headers` produces."""
    names = ["vulkan/vk_platform.h", "vulkan/vulkan_core.h"]
    names += ["vulkan/" + f for f in PLATFORM_HEADERS.values()]
    names.append("vulkan/vulkan.h")
    names += [f"vk_video/{x.name}.h" for x in reg.video.extensions if x.is_vulkan]
    return names


def render_headers(reg: vkreg.Registry) -> Dict[str, str]:
    plan = plan_headers(reg)
    tags = reg.tags
    version = f"(vk.xml, header version {reg.header_version})"
    files: Dict[str, str] = {}

    by_header: Dict[str, List[str]] = {}
    for s in plan.sections:
        by_header.setdefault(s.header, []).extend(render_section(reg, s, tags))

    files["vulkan/vk_platform.h"] = _wrap("VK_PLATFORM_H_", VK_PLATFORM_H.splitlines(), version)
    files["vulkan/vulkan_core.h"] = _wrap("VULKAN_CORE_H_", by_header.get(CORE, []), version)
    umbrella = ['#include "vk_platform.h"', '#include "vulkan_core.h"', ""]
    for platform, fname in PLATFORM_HEADERS.items():
        guard = "VULKAN_" + fname[len("vulkan_"):-2].upper() + "_H_"
        files["vulkan/" + fname] = _wrap(guard, by_header.get(platform, []), version)
        protect = reg.platforms[platform]
        umbrella.append(f"#ifdef {protect}")
        umbrella += [f"#include <{inc}>" for inc in plan.native_includes.get(platform, [])]
        umbrella += [f'#include "{fname}"', "#endif", ""]
    files["vulkan/vulkan.h"] = _wrap("VULKAN_H_", umbrella, version, extern_c=False)

    vplan = plan_video_headers(reg)
    for s in vplan.sections:
        body = render_section(reg.video, s, tags)
        guard = s.name.upper() + "_H_"
        files[f"vk_video/{s.name}.h"] = _wrap(guard, body, "(video.xml)")
    return files


def write_headers(reg: vkreg.Registry, out_dir: str) -> List[str]:
    written = []
    for rel, text in render_headers(reg).items():
        path = os.path.join(out_dir, rel)
        write_if_changed(path, text)
        written.append(path)
    return written


def main(argv=None) -> int:
    ap = arg_parser(__doc__.splitlines()[0], out_help="include folder to write into")
    ap.add_argument("--list", action="store_true", help="print the paths of the headers and stop")
    args = ap.parse_args(argv)
    reg = vkreg.load(args.registry)
    if args.list:
        for rel in header_files(reg):
            print(os.path.join(args.out, rel))
        return 0
    written = write_headers(reg, args.out)
    expected = {os.path.join(args.out, rel) for rel in header_files(reg)}
    if set(written) != expected:
        print("vkheader: the header list and the headers written differ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
