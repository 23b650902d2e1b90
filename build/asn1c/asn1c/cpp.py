"""C++ output: one header (the records callers fill and read, the type descriptors) and
one source (the constant schema tables, with compile-time checks that the records and the
codec's layout rule agree) per module."""

from .schema import (
    F_COMPONENTS_OF, K_ANY, K_BIGINTEGER, K_BITSTRING, K_BOOLEAN, K_CHOICE, K_ENUMERATED,
    K_INTEGER, K_INTEGER2, K_NAMED_BITSTRING, K_NAMED_INTEGER, K_NULL, K_OCTETSTRING, K_OID,
    K_REAL, K_SEQUENCE, K_SEQUENCEOF, K_SET, K_SETOF, K_TYPEREF, align_up, slot_layout,
)

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    # names the generated records use themselves
    "choice", "next", "element", "types",
}

RECORD_KINDS = (K_SEQUENCE, K_SET)
LIST_KINDS = (K_SEQUENCEOF, K_SETOF)
STRUCT_KINDS = RECORD_KINDS + LIST_KINDS + (K_CHOICE,)

_SCALAR_CPP = {K_BOOLEAN: "char", K_NULL: "char", K_REAL: "double", K_INTEGER: "int32_t",
               K_NAMED_INTEGER: "int32_t", K_ENUMERATED: "int32_t", K_INTEGER2: "int32_t"}
_OBJECT_CPP = {K_BITSTRING: "::asn1rt::PE", K_NAMED_BITSTRING: "::asn1rt::PE",
               K_ANY: "::asn1rt::PE", K_OCTETSTRING: "::asn1rt::qbuf",
               K_BIGINTEGER: "::asn1rt::qbuf", K_OID: "::asn1rt::OID"}


def cpp_ident(name):
    s = name.replace("-", "_")
    if s in CPP_KEYWORDS:
        s += "_"
    return s


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class ModuleEmitter:
    def __init__(self, module, namespace, header_prefix):
        self.m = module
        self.ns = namespace
        self.prefix = header_prefix
        self.mod_ns = cpp_ident(module.name)
        self.entries = []         # in table order
        self.index = {}           # id(entry) -> index
        self.values = []          # (vtype, value, next index or None)
        self.value_index = {}     # id(entry) -> index of its named-value list
        self.default_index = {}   # id(entry) -> index of its DEFAULT record
        self.structs = []         # (entry, C++ name) in emission order
        self.names = set()

    # ---- naming -------------------------------------------------------------------------
    def claim(self, name, line):
        base = name
        n = 2
        while name in self.names:
            name = f"{base}_{n}"
            n += 1
        self.names.add(name)
        return name

    def qualified(self, desc):
        """C++ name of a type descriptor's value type as seen from this module."""
        base = cpp_ident(desc.name)
        if desc.module is self.m:
            return base
        return f"::{self.ns}::{cpp_ident(desc.module.name)}::{base}"

    def assign_names(self):
        for desc in self.m.types:
            if not desc.hidden:
                self.names.add(cpp_ident(desc.name))
        for desc in self.m.types:
            if not desc.hidden:
                self.name_entry(desc.top, cpp_ident(desc.name), top=True)

    def name_entry(self, e, struct_name, top=False):
        if e.kind in STRUCT_KINDS:
            e.cpp_struct = struct_name if top else self.claim(struct_name, e.line)
            self.structs.append(e)
        if e.kind in RECORD_KINDS or e.kind == K_CHOICE:
            used = set()
            for i, mem in enumerate(e.members, 1):
                if mem.name is not None:
                    f = cpp_ident(mem.name)
                elif mem.kind == K_TYPEREF and mem.target is not None:
                    t = cpp_ident(mem.target.name)
                    f = cpp_ident(t[0].lower() + t[1:])
                else:
                    f = f"member{i}"
                base, n = f, 2
                while f in used:
                    f = f"{base}_{n}"
                    n += 1
                used.add(f)
                mem.cpp_field = f
                self.name_entry(mem, f"{e.cpp_struct}_{f}")
        elif e.kind in LIST_KINDS:
            e.element.cpp_field = "element"
            self.name_entry(e.element, f"{e.cpp_struct}_element")

    # ---- C++ types ----------------------------------------------------------------------
    def value_type(self, desc, seen=None):
        """The C++ type a value of the descriptor's type is (a pointer to it is the
        top-level value)."""
        seen = seen or set()
        e = desc.top
        if e.kind == K_TYPEREF:
            if e.target is None or id(e.target) in seen:
                return "void"
            seen.add(id(e.target))
            if e.target.top.kind in STRUCT_KINDS:
                return self.qualified(e.target)
            return self.value_type(e.target, seen)
        if e.kind in STRUCT_KINDS:
            return self.qualified(desc)
        if e.kind in _SCALAR_CPP:
            return _SCALAR_CPP[e.kind]
        return _OBJECT_CPP.get(e.kind, "void")

    def slot_type(self, e):
        if e.kind in _SCALAR_CPP:
            return _SCALAR_CPP[e.kind]
        if e.kind in _OBJECT_CPP:
            return _OBJECT_CPP[e.kind] + "*"
        if e.kind in STRUCT_KINDS:
            return e.cpp_struct + "*"
        if e.kind == K_TYPEREF:
            if e.target is None:
                return "void*"
            # A type of this module by its own name (aliases come before the records);
            # another module's by what it finally is, which needs no include order.
            if e.target.module is self.m and not e.target.hidden:
                return cpp_ident(e.target.name) + "*"
            return self.value_type(e.target) + "*"
        return "void*"

    # ---- tables -------------------------------------------------------------------------
    def number_entries(self):
        for desc in self.m.types:
            self.number(desc.top)

    def number(self, e):
        self.index[id(e)] = len(self.entries)
        self.entries.append(e)
        if e.values:
            first = len(self.values)
            for k, v in enumerate(e.values):
                nxt = first + k + 1 if k + 1 < len(e.values) else None
                self.values.append((1, v.value, nxt))
            self.value_index[id(e)] = first
        if e.default is not None:
            self.default_index[id(e)] = len(self.values)
            self.values.append((e.default.vtype, e.default.value, None))
        for mem in e.members:
            self.number(mem)
        if e.element is not None:
            self.number(e.element)

    def entry_ref(self, e):
        if e.kind in RECORD_KINDS or e.kind == K_CHOICE:
            return f"&E[{self.index[id(e.members[0])]}]" if e.members else "nullptr"
        if e.kind in LIST_KINDS:
            return f"&E[{self.index[id(e.element)]}]"
        if e.kind == K_TYPEREF:
            if e.target is None:
                return "nullptr"
            if e.target.module is self.m:
                return f"&types[{e.target.index}]"
            return f"&::{self.ns}::{cpp_ident(e.target.module.name)}::types[{e.target.index}]"
        if id(e) in self.value_index:
            return f"&V[{self.value_index[id(e)]}]"
        return "nullptr"

    # ---- header -------------------------------------------------------------------------
    def header(self):
        m = self.m
        out = []
        w = out.append
        w(f"// Generated from {m.name} by the schema compiler; do not edit.")
        w("#pragma once")
        w("")
        w("#include <cstdint>")
        w("")
        w('#include "asn1codec/codec.h"')
        w("")
        foreign = self.foreign_structs()
        for mod_name, names in sorted(foreign.items()):
            w(f"namespace {self.ns}::{cpp_ident(mod_name)} {{")
            for n in sorted(names):
                w(f"struct {n};")
            w("}")
            w("")
        w(f"namespace {self.ns}::{self.mod_ns} {{")
        w("")
        if self.structs:
            for e in self.structs:
                w(f"struct {e.cpp_struct};")
            w("")
        aliases = [d for d in m.types if d.top.kind not in STRUCT_KINDS and not d.hidden]
        for d in aliases:
            w(f"using {cpp_ident(d.name)} = {self.value_type(d)};")
        if aliases:
            w("")
        for e in self.structs:
            self.emit_struct(e, w)
        self.emit_constants(w)
        if m.types:
            w("// The module's type descriptors, in text order (then any the compiler added).")
            w(f"extern const ::asn1codec::TypeDesc types[{len(m.types)}];")
            for d in m.types:
                if d.hidden:
                    continue
                w(f"inline constexpr const ::asn1codec::TypeDesc* {cpp_ident(d.name)}_desc = "
                  f"&types[{d.index}];")
            w("")
        w(f"}}  // namespace {self.ns}::{self.mod_ns}")
        imports = sorted({mod for mod, _ in self.referenced_modules()})
        if imports:
            w("")
            for mod in imports:
                w(f'#include "{self.prefix}/{mod}.h"')
        return "\n".join(out) + "\n"

    def referenced_modules(self):
        seen = set()
        for e in self.entries:
            if e.kind == K_TYPEREF and e.target is not None and e.target.module is not self.m:
                seen.add((e.target.module.name, e.target.name))
        return seen

    def foreign_structs(self):
        out = {}
        for mod, name in self.referenced_modules():
            desc = next(d for d in self.all_modules[mod].types if d.name == name)
            target = desc
            seen = set()
            while target.top.kind == K_TYPEREF and target.top.target is not None \
                    and id(target) not in seen:
                seen.add(id(target))
                target = target.top.target
            if target.top.kind in STRUCT_KINDS and target.module is not self.m:
                out.setdefault(target.module.name, set()).add(cpp_ident(target.name))
        # Aliases name their final struct, which may sit in yet another module.
        for d in self.m.types:
            vt = self.value_type(d)
            if vt.startswith("::" + self.ns + "::"):
                parts = vt.split("::")
                out.setdefault(parts[-2], set()).add(parts[-1])
        return out

    def emit_struct(self, e, w):
        name = e.cpp_struct
        if e.kind in RECORD_KINDS:
            w(f"struct {name} {{")
            for mem in e.members:
                note = ""
                if mem.flags & F_COMPONENTS_OF:
                    note = "  // COMPONENTS OF"
                w(f"    {self.slot_type(mem)} {mem.cpp_field};{note}")
            w("};")
        elif e.kind in LIST_KINDS:
            w(f"struct {name} {{")
            w(f"    {self.slot_type(e.element)} element;")
            w(f"    {name}* next;")
            w("};")
        else:
            w(f"struct {name} {{")
            for i, mem in enumerate(e.members, 1):
                w(f"    static constexpr int32_t alt_{mem.cpp_field} = {i};")
            w("    int32_t choice;")
            if e.members:
                w("    union {")
                for mem in e.members:
                    w(f"        {self.slot_type(mem)} {mem.cpp_field};")
                w("    };")
            w("};")
        w("")

    def emit_constants(self, w):
        wrote = False
        for d in self.m.types:
            e = d.top
            if e.values:
                for v in e.values:
                    w(f"inline constexpr int32_t {cpp_ident(d.name)}_{cpp_ident(v.name)} = "
                      f"{v.value};")
                wrote = True
        for e in self.structs:
            for mem in (e.members if e.kind != K_SEQUENCEOF and e.kind != K_SETOF
                        else [e.element]):
                if mem.values and mem.kind != K_TYPEREF:
                    for v in mem.values:
                        w(f"inline constexpr int32_t {e.cpp_struct}_{mem.cpp_field}_"
                          f"{cpp_ident(v.name)} = {v.value};")
                    wrote = True
        for name, arcs in self.m.oid_values.items():
            w(f"inline constexpr uint32_t {cpp_ident(name)}[] = "
              f"{{{', '.join(str(a) for a in arcs)}}};")
            wrote = True
        for name, v in self.m.int_values.items():
            if -2**31 <= v < 2**31:
                w(f"inline constexpr int32_t {cpp_ident(name)} = {v};")
                wrote = True
        if wrote:
            w("")

    # ---- source -------------------------------------------------------------------------
    def source(self):
        m = self.m
        out = []
        w = out.append
        w(f"// Generated from {m.name} by the schema compiler; do not edit.")
        w(f'#include "{self.prefix}/{m.name}.h"')
        w("")
        w("#include <cstddef>")
        w("")
        w(f"namespace {self.ns}::{self.mod_ns} {{")
        if not m.types:
            w("}")
            return "\n".join(out) + "\n"
        w("namespace {")
        w("")
        w("using ::asn1codec::Entry;")
        w("using ::asn1codec::ValueRecord;")
        w("")
        if self.values:
            w("// Named values and DEFAULT values: {value type, value, flags, next}.")
            w(f"constexpr ValueRecord V[{len(self.values)}] = {{")
            for i, (vt, v, nxt) in enumerate(self.values):
                nx = f"&V[{nxt}]" if nxt is not None else "nullptr"
                w(f"    {{{vt}, {v}, 0, {nx}}},  // {i}")
            w("};")
            w("")
        w("// Entries: {kind, reference, flags, default, class, form, tag, name, next}.")
        w(f"constexpr Entry E[{len(self.entries)}] = {{")
        for i, e in enumerate(self.entries):
            nxt = "nullptr"
            w(f"    {{{e.kind}, {self.entry_ref(e)}, 0x{e.flags:x}, "
              f"{self.default_ref(e)}, {e.cls}, {e.form}, {e.tag}, "
              f"{c_string(e.name) if e.name else 'nullptr'}, {self.next_ref(e)}}},  // {i}")
        w("};")
        w("")
        w("}  // namespace")
        w("")
        w(f"constinit const ::asn1codec::TypeDesc types[{len(m.types)}] = {{")
        for d in m.types:
            w(f"    {{&E[{self.index[id(d.top)]}], {c_string(d.name)}}},")
        w("};")
        w("")
        w("// The records above must have the layout that the codec computes from the tables.")
        for e in self.structs:
            i = self.index[id(e)]
            s = e.cpp_struct
            if e.kind in RECORD_KINDS:
                w(f"static_assert(::asn1codec::record_size(&E[{i}]) == sizeof({s}));")
                for k, mem in enumerate(e.members):
                    w(f"static_assert(::asn1codec::member_offset(&E[{i}], {k}) == "
                      f"offsetof({s}, {mem.cpp_field}));")
            elif e.kind in LIST_KINDS:
                w(f"static_assert(::asn1codec::list_node_size(&E[{i}]) == sizeof({s}));")
                w(f"static_assert(::asn1codec::list_next_offset(&E[{i}]) == "
                  f"offsetof({s}, next));")
            else:
                w(f"static_assert(::asn1codec::choice_record_size(&E[{i}]) == sizeof({s}));")
                for mem in e.members:
                    w(f"static_assert(::asn1codec::choice_value_offset(&E[{i}]) == "
                      f"offsetof({s}, {mem.cpp_field}));")
        w("")
        w(f"}}  // namespace {self.ns}::{self.mod_ns}")
        return "\n".join(out) + "\n"

    def default_ref(self, e):
        if id(e) in self.default_index:
            return f"&V[{self.default_index[id(e)]}]"
        return "nullptr"

    def next_ref(self, e):
        return self.next_of.get(id(e), "nullptr")

    def link_members(self):
        self.next_of = {}
        for e in self.entries:
            for a, b in zip(e.members, e.members[1:]):
                self.next_of[id(a)] = f"&E[{self.index[id(b)]}]"


def layout_of(e):
    """(size, alignment) of the record, node or choice record of a struct entry; used by
    the compiler's tests to check the rule."""
    if e.kind in RECORD_KINDS:
        off, align = 0, 1
        for mem in e.members:
            size, a = slot_layout(mem.kind)
            off = align_up(off, a) + size
            align = max(align, a)
        return (align_up(off, align) if off else 1), align
    if e.kind in LIST_KINDS:
        size, a = slot_layout(e.element.kind)
        return align_up(size, 8) + 8, 8
    size, align = 0, 1
    for mem in e.members:
        s, a = slot_layout(mem.kind)
        size, align = max(size, s), max(align, a)
    off = align_up(4, align)
    total_align = max(4, align)
    return align_up(off + size, total_align), total_align


def emit(modules, namespace, header_prefix):
    """{file name: text} for every module: <Module>.h and <Module>.cpp."""
    by_name = {m.name: m for m in modules}
    files = {}
    for m in modules:
        em = ModuleEmitter(m, namespace, header_prefix)
        em.all_modules = by_name
        em.assign_names()
        em.number_entries()
        em.link_members()
        files[f"{m.name}.h"] = em.header()
        files[f"{m.name}.cpp"] = em.source()
    return files
