"""From syntax trees to the codec's schema entries, with the checks the codec relies on.

A compiled module is an ordered list of type descriptors (one per type assignment, in text
order), each with a top Entry; entries form the graph that the codec walks. Entry fields
mirror the codec's record: kind, reference, flags, default record, class, form, tag
number, field name, next member.

The record layout (slot sizes and offsets of decoded values) is computed here by the same
rule that the codec's layout functions apply, on a 64-bit target:
  1-byte slots for BOOLEAN and NULL, 8 for REAL, 4 for the 32-bit integer kinds and
  pointer-sized (8) slots for everything else; each slot at the next multiple of its own
  size; a record's size is the end of its last slot rounded up to its largest slot
  (1 when it has no slot); a list node is the element's slot then the next pointer; a
  choice record is the 32-bit alternative number then one value slot, placed at the
  largest alignment of all alternatives' slots.
"""

from dataclasses import dataclass, field
from typing import Optional

from .errors import SchemaError
from .syntax import CLASS_CONTEXT, CLASS_UNIVERSAL, Module, Type

# Kinds (the codec's numbering).
K_BOOLEAN, K_INTEGER, K_NAMED_INTEGER, K_BITSTRING, K_NAMED_BITSTRING = 1, 2, 3, 4, 5
K_OCTETSTRING, K_NULL, K_SEQUENCEOF, K_SEQUENCE, K_SETOF, K_SET = 6, 7, 9, 10, 12, 13
K_CHOICE, K_ANY, K_OID, K_ENUMERATED, K_REAL, K_TYPEREF, K_INTEGER2, K_BIGINTEGER = \
    14, 15, 16, 17, 18, 32, 33, 35

# Flags.
F_OPTIONAL, F_COMPONENTS_OF, F_IMPLICIT, F_DEFAULT, F_NAMED, F_TAGGED = \
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20
F_SKIPPED, F_EXTENSIBLE, F_EXTERNAL = 0x800, 0x1000, 0x4000

FORM_PRIM, FORM_CONS = 0, 1

SCALAR_KINDS = {K_BOOLEAN, K_INTEGER, K_NAMED_INTEGER, K_NULL, K_ENUMERATED, K_REAL,
                K_INTEGER2}
POINTER_SIZE = 8

UNIVERSAL_TAG = {
    K_BOOLEAN: 1, K_INTEGER: 2, K_NAMED_INTEGER: 2, K_INTEGER2: 2, K_BIGINTEGER: 2,
    K_BITSTRING: 3, K_NAMED_BITSTRING: 3, K_OCTETSTRING: 4, K_NULL: 5, K_OID: 6,
    K_REAL: 9, K_ENUMERATED: 10, K_SEQUENCEOF: 16, K_SEQUENCE: 16, K_SETOF: 17, K_SET: 17,
}

# String and time types: octet strings under their own universal tags.
STRING_TYPES = {
    "UTF8String": 12, "NumericString": 18, "PrintableString": 19, "T61String": 20,
    "TeletexString": 20, "VideotexString": 21, "IA5String": 22, "UTCTime": 23,
    "GeneralizedTime": 24, "GraphicString": 25, "VisibleString": 26, "ISO646String": 26,
    "GeneralString": 27, "UniversalString": 28, "BMPString": 30, "ObjectDescriptor": 7,
}

_BUILTIN_KIND = {
    "BOOLEAN": K_BOOLEAN, "NULL": K_NULL, "REAL": K_REAL, "OCTETSTRING": K_OCTETSTRING,
    "OID": K_OID, "SEQUENCE": K_SEQUENCE, "SET": K_SET, "SEQUENCEOF": K_SEQUENCEOF,
    "SETOF": K_SETOF, "CHOICE": K_CHOICE, "ANY": K_ANY, "ENUMERATED": K_ENUMERATED,
}

_CONS_KINDS = {K_SEQUENCE, K_SET, K_SEQUENCEOF, K_SETOF}


def slot_layout(kind):
    """(size, alignment) of a member slot of this kind."""
    if kind in (K_BOOLEAN, K_NULL):
        return 1, 1
    if kind == K_REAL:
        return 8, 8
    if kind in (K_INTEGER, K_NAMED_INTEGER, K_ENUMERATED, K_INTEGER2):
        return 4, 4
    return POINTER_SIZE, POINTER_SIZE


def align_up(n, a):
    return (n + a - 1) // a * a


@dataclass
class NamedValue:
    name: str
    value: int


@dataclass
class Default:
    vtype: int   # 1 number, 2 boolean
    value: int


@dataclass(eq=False)
class Entry:
    kind: int
    flags: int = 0
    cls: int = 0
    form: int = 0
    tag: int = 0
    name: Optional[str] = None        # component name (None for top entries, unnamed)
    members: list = field(default_factory=list)      # SEQUENCE, SET, CHOICE: Entry
    element: Optional["Entry"] = None                # SEQUENCE OF, SET OF
    target: Optional["TypeDesc"] = None              # type reference
    values: list = field(default_factory=list)       # NamedValue (kinds 3, 5, 17)
    default: Optional[Default] = None
    line: int = 0
    cpp_field: Optional[str] = None   # the slot's field name in the C++ record
    cpp_struct: Optional[str] = None  # inline SEQUENCE/SET/CHOICE/OF: its record's C++ name
    undefined_ref: Optional[str] = None  # @undefined: the name that has no target
    default_value: object = None      # the DEFAULT as written, until its record is made

    def tagged(self):
        return bool(self.flags & F_TAGGED)


@dataclass(eq=False)
class TypeDesc:
    name: str
    module: "CompiledModule"
    index: int
    line: int
    syntax: Type
    top: Optional[Entry] = None
    hidden: bool = False  # made by the compiler: in the table, not named in the header


@dataclass(eq=False)
class CompiledModule:
    name: str
    file: str
    syntax: Module
    types: list = field(default_factory=list)        # TypeDesc in text order
    by_name: dict = field(default_factory=dict)
    oid_values: dict = field(default_factory=dict)   # name -> list of arcs (resolved)
    int_values: dict = field(default_factory=dict)   # name -> int


def is_scalar(desc):
    """Whether values of the type are separately allocated scalars."""
    k = resolved_kind(desc)
    return k in SCALAR_KINDS


def resolved_entry(desc, seen=None):
    """The first entry that is not a type reference, following references; None for an
    undefined target."""
    seen = seen or set()
    e = desc.top
    while e is not None and e.kind == K_TYPEREF:
        if e.target is None or id(e.target) in seen:
            return None
        seen.add(id(e.target))
        e = e.target.top
    return e


def resolved_kind(desc):
    e = resolved_entry(desc)
    return e.kind if e is not None else None


def untagged_choice_or_any(entry):
    """The CHOICE or ANY entry that an untagged entry stands for through untagged
    references, or None."""
    e = entry
    seen = set()
    while e is not None:
        if e.tagged():
            return None
        if e.kind in (K_CHOICE, K_ANY):
            return e
        if e.kind != K_TYPEREF or e.target is None or id(e.target) in seen:
            return None
        seen.add(id(e.target))
        e = e.target.top
    return None


class Compiler:
    """Compiles a set of modules that refer to each other."""

    def __init__(self, modules):
        self.modules = {}
        for m in modules:
            if m.name in self.modules:
                raise SchemaError(f"module '{m.name}' given twice", m.file, m.line)
            cm = CompiledModule(m.name, m.file, m)
            for i, ta in enumerate(m.types):
                if ta.name in cm.by_name:
                    raise SchemaError(f"type '{ta.name}' defined twice", m.file, ta.line)
                desc = TypeDesc(ta.name, cm, i, ta.line, ta.type)
                cm.types.append(desc)
                cm.by_name[ta.name] = desc
            self.modules[m.name] = cm

    def err(self, module, line, message):
        return SchemaError(message, module.file, line)

    # ---- lookups ------------------------------------------------------------------------
    def lookup_type(self, module, name, line, ref_module=None):
        """The descriptor a name refers to in a module, or None for a built-in string."""
        if ref_module is not None:
            other = self.modules.get(ref_module)
            if other is None:
                raise self.err(module, line, f"unknown module '{ref_module}'")
            desc = other.by_name.get(name)
            if desc is None:
                raise self.err(module, line, f"undefined type '{ref_module}.{name}'")
            return desc
        if name in module.by_name:
            return module.by_name[name]
        imp = module.syntax.imports.get(name)
        if imp is not None:
            src_name, imp_line = imp
            src = self.modules.get(src_name)
            if src is None:
                raise self.err(module, imp_line,
                               f"'{name}' is imported from '{src_name}', which is not given")
            desc = src.by_name.get(name)
            if desc is None:
                raise self.err(module, imp_line, f"module '{src_name}' defines no type '{name}'")
            return desc
        if name in STRING_TYPES:
            return None
        raise self.err(module, line, f"undefined type '{name}'")

    def lookup_value(self, module, name, line, table):
        if name in getattr(module, table):
            return getattr(module, table)[name]
        imp = module.syntax.imports.get(name)
        if imp is not None:
            src = self.modules.get(imp[0])
            if src is not None:
                self.resolve_values(src)
                if name in getattr(src, table):
                    return getattr(src, table)[name]
        raise self.err(module, line, f"undefined value '{name}'")

    # ---- values -------------------------------------------------------------------------
    def resolve_values(self, module):
        if getattr(module, "_values_done", False):
            return
        module._values_done = True
        pending = list(module.syntax.values)
        # Values may refer to later ones; repeat until no progress.
        while pending:
            left = []
            for va in pending:
                try:
                    self.resolve_value_assignment(module, va)
                except SchemaError:
                    left.append(va)
            if len(left) == len(pending):
                va = left[0]
                self.resolve_value_assignment(module, va)  # raises with the reason
            pending = left

    def resolve_value_assignment(self, module, va):
        kind = va.type.builtin
        if kind == "OID":
            if va.value.kind != "oid":
                raise self.err(module, va.line, f"'{va.name}' needs an OBJECT IDENTIFIER value")
            module.oid_values[va.name] = self.oid_arcs(module, va.value.data, va.line)
        elif kind == "INTEGER":
            if va.value.kind == "number":
                module.int_values[va.name] = va.value.data
            elif va.value.kind == "ref":
                module.int_values[va.name] = self.lookup_value(module, va.value.data, va.line,
                                                               "int_values")
            else:
                raise self.err(module, va.line, f"'{va.name}' needs an INTEGER value")
        # Values of other types are not used by the tables.

    _ROOT_ARCS = {"itu-t": 0, "ccitt": 0, "iso": 1, "joint-iso-itu-t": 2,
                  "joint-iso-ccitt": 2}

    def oid_arcs(self, module, parts, line):
        arcs = []
        for i, p in enumerate(parts):
            if p == ",":
                raise self.err(module, line, "commas are not allowed in an OBJECT IDENTIFIER")
            if isinstance(p, int):
                arcs.append(p)
            elif isinstance(p, tuple):
                arcs.append(p[1])
            elif i == 0 and p in self._ROOT_ARCS:
                arcs.append(self._ROOT_ARCS[p])
            elif i == 0:
                arcs.extend(self.lookup_value(module, p, line, "oid_values"))
            else:
                raise self.err(module, line, f"arc '{p}' needs a number")
        for a in arcs:
            if a < 0 or a > 0xFFFFFFFF:
                raise self.err(module, line, "an arc is out of range")
        return arcs

    # ---- types --------------------------------------------------------------------------
    def compile(self):
        for cm in self.modules.values():
            self.resolve_values(cm)
        for cm in self.modules.values():
            for desc in cm.types:
                self.build_top(desc)
        for cm in self.modules.values():
            for desc in cm.types:
                self.make_defaults(cm, desc.top)
        for cm in self.modules.values():
            for desc in cm.types:
                self.check_type(cm, desc)
        return list(self.modules.values())

    def build_top(self, desc):
        if desc.top is not None:
            return desc.top
        desc.top = self.build_entry(desc.module, desc.syntax, context=desc.name)
        return desc.top

    def outer_tag(self, module, typ, seen=()):
        """(class, tag number, form, untagged CHOICE or ANY) of the element that a type
        produces, worked out from the syntax so that recursive types need no order."""
        if typ.tag is not None:
            mode = typ.tag.mode or module.syntax.tag_default
            if mode == "IMPLICIT":
                inner = self.outer_tag(module, _untagged(typ), seen)
                form = FORM_CONS if inner[3] else inner[2]
            else:
                form = FORM_CONS
            return typ.tag.cls, typ.tag.number, form, False
        b = typ.builtin
        if b == "REF":
            if "undefined" in typ.annotations:
                return CLASS_UNIVERSAL, 0, FORM_PRIM, False
            desc = self.lookup_type(module, typ.ref_name, typ.line, typ.ref_module)
            if desc is None:
                return CLASS_UNIVERSAL, STRING_TYPES[typ.ref_name], FORM_PRIM, False
            key = (desc.module.name, desc.name)
            if key in seen:
                raise self.err(module, typ.line,
                               f"type '{desc.name}' is defined through itself without a tag")
            return self.outer_tag(desc.module, desc.syntax, seen + (key,))
        if b == "CHOICE":
            return CLASS_UNIVERSAL, 0, FORM_CONS, True
        if b == "ANY":
            return CLASS_UNIVERSAL, 0, FORM_PRIM, True
        kind = _BUILTIN_KIND.get(b) or {"INTEGER": K_INTEGER, "BITSTRING": K_BITSTRING}[b]
        return (CLASS_UNIVERSAL, UNIVERSAL_TAG[kind],
                FORM_CONS if kind in _CONS_KINDS else FORM_PRIM, False)

    def build_entry(self, module, typ, context, name=None):
        b = typ.builtin
        e = Entry(kind=0, line=typ.line, name=name)
        if b == "REF":
            if "undefined" in typ.annotations:
                e.kind = K_TYPEREF
                e.undefined_ref = typ.ref_name
            else:
                desc = self.lookup_type(module, typ.ref_name, typ.line, typ.ref_module)
                if desc is not None and desc.hidden:
                    desc = None
                if desc is None and typ.tag is not None and \
                        (typ.tag.mode or module.syntax.tag_default) == "EXPLICIT":
                    # An explicit tag wraps the string under its own universal tag, which
                    # only a type of its own can carry: refer to the module's hidden one.
                    desc = self.string_type(module, typ.ref_name)
                if desc is None:
                    e.kind = K_OCTETSTRING
                    e.cls, e.tag, e.form = CLASS_UNIVERSAL, STRING_TYPES[typ.ref_name], FORM_PRIM
                else:
                    e.kind = K_TYPEREF
                    e.target = desc
                    if desc.module is not module:
                        e.flags |= F_EXTERNAL
        elif b == "INTEGER":
            e.kind = K_NAMED_INTEGER if typ.named else K_INTEGER
            if "big" in typ.annotations:
                if typ.named:
                    raise self.err(module, typ.line, "@big INTEGER cannot have named numbers")
                e.kind = K_BIGINTEGER
            elif "int33" in typ.annotations:
                if typ.named:
                    raise self.err(module, typ.line, "@int33 INTEGER cannot have named numbers")
                e.kind = K_INTEGER2
            e.values = self.named_values(module, typ)
        elif b == "BITSTRING":
            e.kind = K_NAMED_BITSTRING if typ.named else K_BITSTRING
            e.values = self.named_values(module, typ)
            for v in e.values:
                if v.value < 0:
                    raise self.err(module, typ.line, f"bit '{v.name}' has a negative position")
        elif b == "ENUMERATED":
            e.kind = K_ENUMERATED
            e.values = self.named_values(module, typ)
            if typ.extensible:
                e.flags |= F_EXTENSIBLE
        else:
            e.kind = _BUILTIN_KIND[b]
        if ("big" in typ.annotations or "int33" in typ.annotations) and b != "INTEGER":
            raise self.err(module, typ.line, "@big and @int33 apply to INTEGER only")
        if "undefined" in typ.annotations and b != "REF":
            raise self.err(module, typ.line, "@undefined applies to type references only")

        if e.kind in (K_SEQUENCE, K_SET, K_CHOICE):
            seen = set()
            for comp in typ.components:
                m = self.build_component(module, comp, context)
                if m.name is not None:
                    if m.name in seen:
                        raise self.err(module, comp.line, f"component '{m.name}' given twice")
                    seen.add(m.name)
                e.members.append(m)
        elif e.kind in (K_SEQUENCEOF, K_SETOF):
            e.element = self.build_entry(module, typ.element, context)
            if "skip" in typ.element.annotations:
                raise self.err(module, typ.element.line, "@skip applies to components only")

        # The tag that the entry's element carries.
        cls, tag, form, _ = self.outer_tag(module, typ)
        e.cls, e.tag, e.form = cls, tag, form
        if typ.tag is not None:
            t = typ.tag
            if t.number > 0x3FFF:
                raise self.err(module, t.line, f"tag number {t.number} is too large")
            e.flags |= F_TAGGED
            if (t.mode or module.syntax.tag_default) == "IMPLICIT":
                e.flags |= F_IMPLICIT
        return e

    def build_component(self, module, comp, context):
        typ = comp.type
        if comp.components_of:
            e = self.build_entry(module, typ, context)
            e.flags |= F_COMPONENTS_OF
            e.line = comp.line
            return e
        e = self.build_entry(module, typ, context, name=comp.name)
        e.line = comp.line
        if comp.name is not None:
            e.flags |= F_NAMED
        if comp.optional:
            e.flags |= F_OPTIONAL
        if comp.default is not None:
            e.flags |= F_DEFAULT
            e.default_value = comp.default
        if "skip" in typ.annotations:
            e.flags |= F_SKIPPED
        return e

    def string_type(self, module, name):
        """A hidden descriptor of a built-in string type, appended to the module's types."""
        key = "\0" + name
        desc = module.by_name.get(key)
        if desc is None:
            desc = TypeDesc(name, module, len(module.types), 0, None, hidden=True)
            desc.top = Entry(kind=K_OCTETSTRING, cls=CLASS_UNIVERSAL, tag=STRING_TYPES[name],
                             form=FORM_PRIM)
            module.types.append(desc)
            module.by_name[key] = desc
        return desc

    def make_defaults(self, module, e):
        if e.default_value is not None:
            e.default = self.default_record(module, e, e.default_value)
        for m in e.members:
            self.make_defaults(module, m)
        if e.element is not None:
            self.make_defaults(module, e.element)

    def named_values(self, module, typ):
        out = []
        names = set()
        for nn in typ.named:
            if nn.name in names:
                raise self.err(module, nn.line, f"'{nn.name}' named twice")
            names.add(nn.name)
            v = nn.value
            if isinstance(v, str):
                v = self.lookup_value(module, v, nn.line, "int_values")
            if not -2**31 <= v < 2**31:
                raise self.err(module, nn.line, f"value of '{nn.name}' does not fit 32 bits")
            out.append(NamedValue(nn.name, v))
        return out

    def default_record(self, module, entry, value):
        """The DEFAULT value record for numbers and booleans; None for defaults that the
        codec treats like OPTIONAL (pointer slots)."""
        kind = entry.kind
        names = entry.values
        if kind == K_TYPEREF:
            target = resolved_entry(entry.target) if entry.target is not None else None
            if target is None:
                return None
            kind = target.kind
            names = target.values
        if kind == K_BOOLEAN:
            if value.kind != "bool":
                raise self.err(module, value.line, "a BOOLEAN DEFAULT must be TRUE or FALSE")
            return Default(2, 1 if value.data else 0)
        if kind in (K_INTEGER, K_NAMED_INTEGER, K_ENUMERATED, K_INTEGER2, K_REAL):
            if value.kind == "number":
                v = value.data
            elif value.kind == "ref":
                match = [n for n in names if n.name == value.data]
                if match:
                    v = match[0].value
                else:
                    v = self.lookup_value(module, value.data, value.line, "int_values")
            else:
                raise self.err(module, value.line, "a numeric DEFAULT needs a number")
            if not -2**31 <= v < 2**31:
                raise self.err(module, value.line, "the DEFAULT value does not fit 32 bits")
            if kind in (K_NAMED_INTEGER, K_ENUMERATED) and all(n.value != v for n in names):
                raise self.err(module, value.line,
                               f"DEFAULT {v} is not one of the type's named values")
            return Default(1, v)
        return None

    # ---- checks -------------------------------------------------------------------------
    def check_type(self, module, desc):
        self.check_entry(module, desc.top, desc.name)

    def alternative_tags(self, entry, module, line, seen=None):
        """(class, tag) pairs an untagged CHOICE entry's alternatives carry, nested
        untagged CHOICEs included."""
        seen = seen if seen is not None else set()
        if id(entry) in seen:
            raise self.err(module, line, "a CHOICE contains itself without a tag")
        seen = seen | {id(entry)}
        tags = []
        for alt in entry.members:
            if alt.flags & F_SKIPPED:
                continue
            tags.extend(self.entry_tags(alt, module, alt.line or line, seen))
        return tags

    def entry_tags(self, e, module, line, seen=None):
        """The tags by which an entry's element can be recognised; None stands for an
        untagged ANY, which matches any element."""
        inner = untagged_choice_or_any(e)
        if inner is None:
            return [(e.cls, e.tag)]
        if inner.kind == K_ANY:
            return [None]
        return self.alternative_tags(inner, module, line, seen)

    def check_entry(self, module, e, where):
        if e.kind == K_TYPEREF and e.target is None and e.undefined_ref is None:
            raise self.err(module, e.line, f"undefined type in '{where}'")
        if e.kind in (K_SET, K_CHOICE):
            what = "SET" if e.kind == K_SET else "CHOICE"
            seen = {}
            for m in self.flat_members(e, module, where):
                if m.flags & F_SKIPPED:
                    continue
                for t in self.entry_tags(m, module, m.line):
                    label = m.name or (m.target.name if m.target else "component")
                    if t is None:
                        raise self.err(module, m.line,
                                       f"untagged ANY '{label}' in {what} '{where}' cannot be "
                                       "told apart from the other members")
                    if t in seen:
                        raise self.err(module, m.line,
                                       f"duplicate tag {tag_text(t)} in {what} '{where}': "
                                       f"'{label}' and '{seen[t]}'")
                    seen[t] = label
        if e.kind in (K_SEQUENCE, K_SET):
            for m in e.members:
                if m.flags & F_COMPONENTS_OF:
                    target = resolved_entry(m.target) if m.target else None
                    want = K_SEQUENCE if e.kind == K_SEQUENCE else K_SET
                    if target is None or target.kind != want or m.flags & F_TAGGED:
                        raise self.err(module, m.line,
                                       f"COMPONENTS OF in '{where}' must name a "
                                       f"{'SEQUENCE' if want == K_SEQUENCE else 'SET'} type")
        for m in e.members:
            self.check_entry(module, m, f"{where}.{m.name}" if m.name else where)
        if e.element is not None:
            self.check_entry(module, e.element, where)

    def flat_members(self, e, module, where, depth=0):
        """Members of a SET with COMPONENTS OF expanded (for the tag check)."""
        if depth > 32:
            raise self.err(module, e.line, f"COMPONENTS OF in '{where}' loops")
        out = []
        for m in e.members:
            if m.flags & F_COMPONENTS_OF and m.target is not None:
                target = resolved_entry(m.target)
                if target is not None and target.kind == e.kind:
                    out.extend(self.flat_members(target, module, where, depth + 1))
                    continue
            out.append(m)
        return out


def _untagged(typ):
    from dataclasses import replace
    return replace(typ, tag=None)


def tag_text(t):
    cls, num = t
    names = {0: "UNIVERSAL ", 1: "APPLICATION ", 2: "", 3: "PRIVATE "}
    return f"[{names[cls]}{num}]"


def compile_modules(parsed):
    return Compiler(parsed).compile()
