"""Syntax tree and parser for the ASN.1 that the schema modules use.

Accepted: module header with a default tagging (EXPLICIT or IMPLICIT TAGS), EXPORTS and
IMPORTS, type assignments, INTEGER and OBJECT IDENTIFIER value assignments, and the types
BOOLEAN, INTEGER (with named numbers), ENUMERATED, BIT STRING (with named bits),
OCTET STRING, NULL, OBJECT IDENTIFIER, REAL, SEQUENCE, SET, SEQUENCE OF, SET OF, CHOICE,
ANY (DEFINED BY), the string and time types, tags with IMPLICIT/EXPLICIT, OPTIONAL,
DEFAULT, COMPONENTS OF, unnamed components and type references. Constraints are read and
ignored. An ENUMERATED may carry an extension marker, with or without additions after it
(X.680 §20): its entry then accepts values outside its list. Anything else (extension markers
elsewhere, exception specifications, AUTOMATIC TAGS, classes, parameterised types, macros) is
refused with its line, because the codec's tables cannot express it.

Annotations (comments starting with "@") that follow a type apply to it:
  --@big        INTEGER of any size, held as its contents in an octet buffer (kind 35)
  --@int33      the second 32-bit INTEGER kind (33)
  --@skip       the component takes no part in coding (flag 0x800); its slot stays zero
  --@undefined  the type reference deliberately has no target: coding it reports
                "Undefined Type" (for a member whose type the tables do not define)
"""

from dataclasses import dataclass, field
from typing import Optional

from .errors import SchemaError
from .lexer import tokenize

ANNOTATIONS = {"big", "int33", "skip", "undefined"}

CLASS_UNIVERSAL, CLASS_APPLICATION, CLASS_CONTEXT, CLASS_PRIVATE = 0, 1, 2, 3


@dataclass
class Tag:
    cls: int
    number: int
    mode: Optional[str]  # "IMPLICIT", "EXPLICIT" or None (the module's default)
    line: int


@dataclass
class NamedNumber:
    name: str
    value: object  # int, or a value reference name (str) resolved later
    line: int


@dataclass
class Value:
    """A value as written: kind is "number", "bool", "ref", "oid", "null" or "other"."""
    kind: str
    data: object
    line: int


@dataclass
class Type:
    line: int
    builtin: str                 # BOOLEAN INTEGER ENUMERATED BITSTRING OCTETSTRING NULL OID
                                 # REAL SEQUENCE SET SEQUENCEOF SETOF CHOICE ANY REF
    tag: Optional[Tag] = None
    named: list = field(default_factory=list)        # NamedNumber (numbers, items, bits)
    components: list = field(default_factory=list)   # Component (SEQUENCE, SET, CHOICE)
    element: Optional["Type"] = None                 # SEQUENCE OF, SET OF
    ref_name: Optional[str] = None                   # REF: the referenced type's name
    ref_module: Optional[str] = None                 # REF: Module.Type form
    defined_by: Optional[str] = None                 # ANY DEFINED BY
    extensible: bool = False                         # ENUMERATED with an extension marker
    annotations: set = field(default_factory=set)


@dataclass
class Component:
    name: Optional[str]
    type: Type
    line: int
    optional: bool = False
    default: Optional[Value] = None
    components_of: bool = False


@dataclass
class TypeAssignment:
    name: str
    type: Type
    line: int


@dataclass
class ValueAssignment:
    name: str
    type: Type
    value: Value
    line: int


@dataclass
class Module:
    name: str
    file: str
    line: int
    tag_default: str = "EXPLICIT"
    imports: dict = field(default_factory=dict)   # symbol -> (module name, line)
    types: list = field(default_factory=list)     # TypeAssignment, in text order
    values: list = field(default_factory=list)    # ValueAssignment, in text order


_STRUCT_KEYWORDS = {"SEQUENCE", "SET", "CHOICE"}
_RESERVED = {
    "ABSENT", "ALL", "APPLICATION", "AUTOMATIC", "BEGIN", "BY", "CLASS", "COMPONENT",
    "COMPONENTS", "CONSTRAINED", "DEFAULT", "DEFINED", "DEFINITIONS", "END", "EXCEPT",
    "EXPLICIT", "EXPORTS", "EXTENSIBILITY", "FROM", "IDENTIFIER", "IMPLICIT", "IMPLIED",
    "IMPORTS", "INCLUDES", "MAX", "MIN", "OF", "OPTIONAL", "PRIVATE", "SIZE", "TAGS",
    "UNIVERSAL", "WITH", "PATTERN",
}


class Parser:
    def __init__(self, text, file):
        self.file = file
        self.toks = tokenize(text, file)
        self.pos = 0

    # ---- token helpers ------------------------------------------------------------------
    def peek(self, k=0):
        return self.toks[min(self.pos + k, len(self.toks) - 1)]

    def next(self):
        t = self.toks[self.pos]
        if t.kind != "EOF":
            self.pos += 1
        return t

    def error(self, message, tok=None):
        tok = tok or self.peek()
        return SchemaError(message, self.file, tok.line)

    def is_(self, text, k=0):
        t = self.peek(k)
        return t.kind in ("IDENT", "PUNCT") and t.text == text

    def accept(self, text):
        if self.is_(text):
            return self.next()
        return None

    def expect(self, text):
        t = self.peek()
        if not self.is_(text):
            found = t.text if t.kind != "EOF" else "end of file"
            raise self.error(f"expected '{text}', found '{found}'")
        return self.next()

    def ident(self, what="identifier"):
        t = self.peek()
        if t.kind != "IDENT":
            found = t.text if t.kind != "EOF" else "end of file"
            raise self.error(f"expected {what}, found '{found}'")
        return self.next()

    def skip_annotations(self):
        found = set()
        while self.peek().kind == "ANNOT":
            t = self.next()
            for word in t.text.split():
                if word not in ANNOTATIONS:
                    raise self.error(f"unknown annotation '@{word}'", t)
                found.add(word)
        return found

    def skip_balanced(self, open_, close):
        start = self.expect(open_)
        depth = 1
        while depth:
            t = self.next()
            if t.kind == "EOF":
                raise self.error(f"unbalanced '{open_}'", start)
            if t.kind == "PUNCT" and t.text == open_:
                depth += 1
            elif t.kind == "PUNCT" and t.text == close:
                depth -= 1

    # ---- module -------------------------------------------------------------------------
    def module(self):
        name_tok = self.ident("module name")
        if not name_tok.text[0].isupper():
            raise self.error("a module name starts with an upper-case letter", name_tok)
        mod = Module(name_tok.text, self.file, name_tok.line)
        if self.is_("{"):
            self.skip_balanced("{", "}")
        self.expect("DEFINITIONS")
        if self.peek().text in ("EXPLICIT", "IMPLICIT", "AUTOMATIC") and self.is_("TAGS", 1):
            mode = self.next()
            if mode.text == "AUTOMATIC":
                raise self.error("AUTOMATIC TAGS is not supported", mode)
            mod.tag_default = mode.text
            self.next()
        if self.is_("EXTENSIBILITY"):
            raise self.error("EXTENSIBILITY IMPLIED is not supported")
        self.expect("::=")
        self.expect("BEGIN")
        self.exports()
        self.imports(mod)
        while not self.is_("END"):
            if self.peek().kind == "EOF":
                raise self.error("missing END")
            self.assignment(mod)
        self.expect("END")
        if self.peek().kind != "EOF":
            raise self.error("text after END")
        return mod

    def exports(self):
        if not self.accept("EXPORTS"):
            return
        while not self.accept(";"):
            if self.peek().kind == "EOF":
                raise self.error("unterminated EXPORTS")
            self.next()

    def imports(self, mod):
        if not self.accept("IMPORTS"):
            return
        pending = []
        while not self.accept(";"):
            t = self.peek()
            if t.kind == "EOF":
                raise self.error("unterminated IMPORTS")
            if self.accept("FROM"):
                src = self.ident("module name")
                if self.is_("{"):
                    self.skip_balanced("{", "}")
                if not pending:
                    raise self.error("FROM without imported symbols", src)
                for sym in pending:
                    if sym.text in mod.imports:
                        raise self.error(f"'{sym.text}' imported twice", sym)
                    mod.imports[sym.text] = (src.text, sym.line)
                pending = []
                continue
            sym = self.ident("imported symbol")
            if self.is_("{"):
                raise self.error("parameterised imports are not supported", sym)
            pending.append(sym)
            self.accept(",")
        if pending:
            raise self.error("imported symbols without FROM", pending[0])

    def assignment(self, mod):
        name = self.ident("type or value name")
        if self.is_("MACRO"):
            raise self.error("macros are not supported", name)
        if self.is_("{"):
            raise self.error("parameterised types are not supported", name)
        if name.text[0].isupper():
            self.expect("::=")
            if self.is_("CLASS"):
                raise self.error("information object classes are not supported", name)
            typ = self.type_()
            mod.types.append(TypeAssignment(name.text, typ, name.line))
        else:
            typ = self.type_()
            self.expect("::=")
            value = self.value()
            mod.values.append(ValueAssignment(name.text, typ, value, name.line))

    # ---- types --------------------------------------------------------------------------
    def tag(self):
        start = self.expect("[")
        cls = CLASS_CONTEXT
        for word, c in (("UNIVERSAL", CLASS_UNIVERSAL), ("APPLICATION", CLASS_APPLICATION),
                        ("PRIVATE", CLASS_PRIVATE)):
            if self.accept(word):
                cls = c
        num = self.peek()
        if num.kind != "NUMBER":
            raise self.error("a tag number must be a number")
        self.next()
        self.expect("]")
        mode = None
        if self.peek().text in ("IMPLICIT", "EXPLICIT") and self.peek().kind == "IDENT":
            mode = self.next().text
        return Tag(cls, int(num.text), mode, start.line)

    def type_(self):
        tag = self.tag() if self.is_("[") else None
        typ = self.untagged_type()
        typ.tag = tag
        if tag is not None:
            typ.line = tag.line
        self.constraints()
        typ.annotations |= self.skip_annotations()
        return typ

    def constraints(self):
        while self.is_("("):
            self.skip_balanced("(", ")")

    def untagged_type(self):
        t = self.peek()
        line = t.line
        if t.kind != "IDENT":
            raise self.error(f"expected a type, found '{t.text or 'end of file'}'")
        word = t.text
        if word in ("BOOLEAN", "NULL", "REAL"):
            self.next()
            return Type(line, word)
        if word == "INTEGER":
            self.next()
            typ = Type(line, "INTEGER")
            if self.is_("{"):
                typ.named = self.named_numbers()
            return typ
        if word == "ENUMERATED":
            self.next()
            typ = Type(line, "ENUMERATED")
            typ.named, typ.extensible = self.enumerations()
            return typ
        if word == "BIT":
            self.next()
            self.expect("STRING")
            typ = Type(line, "BITSTRING")
            if self.is_("{"):
                typ.named = self.named_numbers()
            return typ
        if word == "OCTET":
            self.next()
            self.expect("STRING")
            return Type(line, "OCTETSTRING")
        if word == "OBJECT":
            self.next()
            self.expect("IDENTIFIER")
            return Type(line, "OID")
        if word == "ANY":
            self.next()
            typ = Type(line, "ANY")
            if self.accept("DEFINED"):
                self.expect("BY")
                typ.defined_by = self.ident("component name").text
            return typ
        if word in ("SEQUENCE", "SET"):
            self.next()
            if self.is_("{"):
                typ = Type(line, word)
                typ.components = self.components(choice=False)
                return typ
            if self.accept("SIZE"):
                self.constraints()
            else:
                self.constraints()
            self.expect("OF")
            if self.peek().kind == "IDENT" and self.peek().text[0].islower() \
                    and self.peek().text not in _RESERVED:
                self.next()  # a named element type: "SEQUENCE OF name Type"
            typ = Type(line, word + "OF")
            typ.element = self.type_()
            return typ
        if word == "CHOICE":
            self.next()
            typ = Type(line, "CHOICE")
            typ.components = self.components(choice=True)
            return typ
        if word in ("EMBEDDED", "CHARACTER", "INSTANCE", "TYPE-IDENTIFIER",
                    "ABSTRACT-SYNTAX", "RELATIVE-OID"):
            raise self.error(f"'{word}' types are not supported")
        if word in _RESERVED or not word[0].isupper():
            raise self.error(f"expected a type, found '{word}'")
        self.next()
        typ = Type(line, "REF", ref_name=word)
        if self.is_(".") and self.peek(1).kind == "IDENT" and self.peek(1).text[0].isupper():
            self.next()
            typ.ref_module = word
            typ.ref_name = self.next().text
        if self.is_("{"):
            raise self.error("parameterised types are not supported")
        if self.is_("<"):
            raise self.error("selection types are not supported")
        return typ

    def named_item(self, need_number):
        """One "name" or "name(number)"; the number is an int, a value reference name or
        None when it was not given."""
        name = self.ident("name")
        value = None
        if self.accept("("):
            negative = bool(self.accept("-"))
            v = self.peek()
            if v.kind == "NUMBER":
                value = -int(v.text) if negative else int(v.text)
            elif v.kind == "IDENT" and not negative:
                value = v.text
            else:
                raise self.error("expected a number")
            self.next()
            self.expect(")")
        elif need_number:
            raise self.error(f"'{name.text}' needs a number")
        return NamedNumber(name.text, value, name.line)

    def named_numbers(self):
        """The named numbers of an INTEGER or the named bits of a BIT STRING."""
        self.expect("{")
        items = []
        while True:
            if self.is_("..."):
                raise self.error("extension markers are not supported")
            items.append(self.named_item(need_number=True))
            if self.accept("}"):
                break
            self.expect(",")
        return items

    def enumerations(self):
        """The items of an ENUMERATED and whether it is extensible (X.680 §20): a root list,
        then optionally "..." and additions after it."""
        self.expect("{")
        root, additions = [], []
        marker = None
        while True:
            if self.is_("..."):
                if marker is not None:
                    raise self.error("an ENUMERATED has one extension marker")
                if not root:
                    raise self.error("an extension marker needs an enumeration before it")
                marker = self.next()
                if self.is_("!"):
                    raise self.error("exception specifications are not supported")
            else:
                (root if marker is None else additions).append(self.named_item(need_number=False))
            if self.accept("}"):
                break
            self.expect(",")
        # Root items without a number take the smallest non-negative numbers that the root
        # does not give explicitly.
        used = {i.value for i in root if isinstance(i.value, int)}
        nxt = 0
        for item in root:
            if item.value is None:
                while nxt in used:
                    nxt += 1
                item.value = nxt
                used.add(nxt)
        # Additions are distinct from the root and rise: one without a number takes the
        # smallest non-negative number above the previous addition that no item uses.
        previous = None
        for item in additions:
            if item.value is None:
                v = 0 if previous is None else max(0, previous + 1)
                while v in used:
                    v += 1
                item.value = v
            elif isinstance(item.value, int):
                if item.value in used:
                    raise SchemaError(f"addition '{item.name}' repeats the value {item.value}",
                                      self.file, item.line)
                if previous is not None and item.value <= previous:
                    raise SchemaError(f"addition '{item.name}' must be above the additions "
                                      "before it", self.file, item.line)
            else:
                raise SchemaError(f"addition '{item.name}' needs a number, not a reference",
                                  self.file, item.line)
            previous = item.value
            used.add(item.value)
        return root + additions, marker is not None

    def components(self, choice):
        self.expect("{")
        comps = []
        if self.accept("}"):
            if choice:
                raise self.error("a CHOICE needs alternatives")
            return comps
        while True:
            t = self.peek()
            if self.is_("..."):
                raise self.error("extension markers are not supported")
            if self.is_("COMPONENTS"):
                if choice:
                    raise self.error("COMPONENTS OF inside a CHOICE")
                self.next()
                self.expect("OF")
                typ = self.type_()
                if typ.builtin != "REF" or typ.tag is not None:
                    raise self.error("COMPONENTS OF needs a type reference", t)
                comps.append(Component(None, typ, t.line, components_of=True))
            else:
                name = None
                if t.kind == "IDENT" and t.text[0].islower():
                    name = self.next().text
                typ = self.type_()
                comp = Component(name, typ, t.line)
                if not choice:
                    if self.accept("OPTIONAL"):
                        comp.optional = True
                    elif self.accept("DEFAULT"):
                        comp.default = self.value()
                comp.type.annotations |= self.skip_annotations()
                comps.append(comp)
            if self.accept("}"):
                break
            if not self.is_(","):
                raise self.error(f"expected ',' or '}}', found '{self.peek().text or 'end of file'}'")
            self.next()
            comps[-1].type.annotations |= self.skip_annotations()
        return comps

    # ---- values -------------------------------------------------------------------------
    def value(self):
        t = self.peek()
        if self.accept("-"):
            n = self.peek()
            if n.kind != "NUMBER":
                raise self.error("expected a number after '-'")
            self.next()
            return Value("number", -int(n.text), t.line)
        if t.kind == "NUMBER":
            self.next()
            return Value("number", int(t.text), t.line)
        if t.kind == "IDENT" and t.text in ("TRUE", "FALSE"):
            self.next()
            return Value("bool", t.text == "TRUE", t.line)
        if t.kind == "IDENT" and t.text == "NULL":
            self.next()
            return Value("null", None, t.line)
        if t.kind == "IDENT" and t.text[0].islower():
            self.next()
            return Value("ref", t.text, t.line)
        if t.kind in ("STRING", "BSTRING", "HSTRING"):
            self.next()
            return Value("other", t.text, t.line)
        if self.is_("{"):
            return Value("oid", self.object_identifier_value(), t.line)
        raise self.error(f"expected a value, found '{t.text or 'end of file'}'")

    def object_identifier_value(self):
        """A list of arcs as written: ints, ("name", int) or value reference names; a
        brace value that is not an identifier (e.g. an empty bit list) keeps its tokens."""
        self.expect("{")
        arcs = []
        while not self.accept("}"):
            t = self.peek()
            if t.kind == "NUMBER":
                self.next()
                arcs.append(int(t.text))
            elif t.kind == "IDENT" and self.is_("(", 1):
                self.next()
                self.next()
                num = self.peek()
                if num.kind != "NUMBER":
                    raise self.error("expected an arc number")
                self.next()
                self.expect(")")
                arcs.append((t.text, int(num.text)))
            elif t.kind == "IDENT":
                self.next()
                arcs.append(t.text)
            elif self.is_(","):
                self.next()
                arcs.append(",")
            else:
                raise self.error(f"unexpected '{t.text or 'end of file'}' in a value")
        return arcs


def parse_module(text, file="<text>"):
    return Parser(text, file).module()
