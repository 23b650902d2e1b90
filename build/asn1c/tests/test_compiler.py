"""Tests of the schema compiler: the entries it produces, the modules it refuses, the
record layout and the command line."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from asn1c import schema as S  # noqa: E402
from asn1c.cpp import emit, layout_of  # noqa: E402
from asn1c.errors import SchemaError  # noqa: E402
from asn1c.schema import compile_modules  # noqa: E402
from asn1c.syntax import parse_module  # noqa: E402


def compile_text(*texts):
    return compile_modules([parse_module(textwrap.dedent(t), f"M{i}.asn")
                            for i, t in enumerate(texts)])


def types_of(*texts):
    mods = compile_text(*texts)
    return {d.name: d for d in mods[0].types}


OTHER = """
    Other DEFINITIONS ::= BEGIN
    Ext ::= SEQUENCE { x INTEGER }
    END
"""


class EntryTest(unittest.TestCase):
    """Kind, flags, class, form and tag number of the entries, one row per construct."""

    MODULE = """
        T DEFINITIONS IMPLICIT TAGS ::= BEGIN
        IMPORTS Ext FROM Other;
        Ch ::= CHOICE { a [0] INTEGER, b BOOLEAN }
        Version ::= INTEGER { v1(0), v2(1) }
        R ::= SEQUENCE {
            bool      BOOLEAN DEFAULT TRUE,
            int       INTEGER,
            named     INTEGER { x(1), y(2) } OPTIONAL,
            bits      BIT STRING,
            nbits     BIT STRING { b0(0), b5(5) },
            octets    [1] OCTET STRING,
            ia5       IA5String,
            utc       [2] EXPLICIT UTCTime,
            nul       NULL OPTIONAL,
            seqof     SEQUENCE SIZE (1..MAX) OF INTEGER,
            inner     [APPLICATION 3] SEQUENCE { z INTEGER },
            setof     SET OF OCTET STRING,
            inset     SET { s [0] INTEGER },
            choice    [4] Ch,
            any       ANY DEFINED BY int,
            oid       OBJECT IDENTIFIER,
            enum      ENUMERATED { e0, e1 },
            real      REAL OPTIONAL,
            ref       Version DEFAULT v2,
            tref      [5] Version,
            ext       Ext,
            big       INTEGER --@big
            ,
            int33     INTEGER --@int33
            ,
            skipped   [6] INTEGER --@skip
            ,
            hole      Nothing OPTIONAL --@undefined
        }
        END
    """

    EXPECT = [
        # name       kind                 flags                                    cls form tag
        ("bool",    S.K_BOOLEAN,         S.F_NAMED | S.F_DEFAULT,                   0, 0, 1),
        ("int",     S.K_INTEGER,         S.F_NAMED,                                 0, 0, 2),
        ("named",   S.K_NAMED_INTEGER,   S.F_NAMED | S.F_OPTIONAL,                  0, 0, 2),
        ("bits",    S.K_BITSTRING,       S.F_NAMED,                                 0, 0, 3),
        ("nbits",   S.K_NAMED_BITSTRING, S.F_NAMED,                                 0, 0, 3),
        ("octets",  S.K_OCTETSTRING,     S.F_NAMED | S.F_TAGGED | S.F_IMPLICIT,     2, 0, 1),
        ("ia5",     S.K_OCTETSTRING,     S.F_NAMED,                                 0, 0, 22),
        # An explicitly tagged string refers to a hidden type that carries its own tag.
        ("utc",     S.K_TYPEREF,         S.F_NAMED | S.F_TAGGED,                    2, 1, 2),
        ("nul",     S.K_NULL,            S.F_NAMED | S.F_OPTIONAL,                  0, 0, 5),
        ("seqof",   S.K_SEQUENCEOF,      S.F_NAMED,                                 0, 1, 16),
        ("inner",   S.K_SEQUENCE,        S.F_NAMED | S.F_TAGGED | S.F_IMPLICIT,     1, 1, 3),
        ("setof",   S.K_SETOF,           S.F_NAMED,                                 0, 1, 17),
        ("inset",   S.K_SET,             S.F_NAMED,                                 0, 1, 17),
        # A tag on a CHOICE is explicit whatever the default: constructed form.
        ("choice",  S.K_TYPEREF,         S.F_NAMED | S.F_TAGGED | S.F_IMPLICIT,     2, 1, 4),
        ("any",     S.K_ANY,             S.F_NAMED,                                 0, 0, 0),
        ("oid",     S.K_OID,             S.F_NAMED,                                 0, 0, 6),
        ("enum",    S.K_ENUMERATED,      S.F_NAMED,                                 0, 0, 10),
        ("real",    S.K_REAL,            S.F_NAMED | S.F_OPTIONAL,                  0, 0, 9),
        ("ref",     S.K_TYPEREF,         S.F_NAMED | S.F_DEFAULT,                   0, 0, 2),
        ("tref",    S.K_TYPEREF,         S.F_NAMED | S.F_TAGGED | S.F_IMPLICIT,     2, 0, 5),
        ("ext",     S.K_TYPEREF,         S.F_NAMED | S.F_EXTERNAL,                  0, 1, 16),
        ("big",     S.K_BIGINTEGER,      S.F_NAMED,                                 0, 0, 2),
        ("int33",   S.K_INTEGER2,        S.F_NAMED,                                 0, 0, 2),
        ("skipped", S.K_INTEGER,         S.F_NAMED | S.F_TAGGED | S.F_IMPLICIT | S.F_SKIPPED,
         2, 0, 6),
        ("hole",    S.K_TYPEREF,         S.F_NAMED | S.F_OPTIONAL,                  0, 0, 0),
    ]

    def test_entries(self):
        types = types_of(self.MODULE, OTHER)
        members = {m.name: m for m in types["R"].top.members}
        self.assertEqual([m.name for m in types["R"].top.members], [r[0] for r in self.EXPECT])
        for name, kind, flags, cls, form, tag in self.EXPECT:
            with self.subTest(member=name):
                m = members[name]
                self.assertEqual((m.kind, m.flags, m.cls, m.form, m.tag),
                                 (kind, flags, cls, form, tag))

    def test_values_and_defaults(self):
        types = types_of(self.MODULE, OTHER)
        members = {m.name: m for m in types["R"].top.members}
        self.assertEqual([(v.name, v.value) for v in members["named"].values],
                         [("x", 1), ("y", 2)])
        self.assertEqual([v.value for v in members["nbits"].values], [0, 5])
        self.assertEqual([v.value for v in members["enum"].values], [0, 1])
        self.assertEqual((members["bool"].default.vtype, members["bool"].default.value), (2, 1))
        # A named DEFAULT through a reference takes the referenced type's number.
        self.assertEqual((members["ref"].default.vtype, members["ref"].default.value), (1, 1))
        self.assertIsNone(members["hole"].target)
        utc = members["utc"].target
        self.assertTrue(utc.hidden)
        self.assertEqual((utc.top.kind, utc.top.cls, utc.top.tag), (S.K_OCTETSTRING, 0, 23))
        self.assertIs(utc.module.types[-1], utc)

    def test_type_level_tags_and_references(self):
        types = types_of("""
            T DEFINITIONS EXPLICIT TAGS ::= BEGIN
            A ::= [APPLICATION 7] IMPLICIT SEQUENCE { x INTEGER }
            B ::= [1] A
            C ::= SEQUENCE { b B, a A, c [2] IMPLICIT A }
            END
        """)
        self.assertEqual((types["A"].top.kind, types["A"].top.cls, types["A"].top.tag),
                         (S.K_SEQUENCE, 1, 7))
        b, a, c = types["C"].top.members
        # An untagged reference carries the tag of the type it names.
        self.assertEqual((b.cls, b.tag, b.form, b.flags & S.F_TAGGED), (2, 1, 1, 0))
        self.assertEqual((a.cls, a.tag, a.form), (1, 7, 1))
        self.assertEqual((c.cls, c.tag, c.flags & (S.F_TAGGED | S.F_IMPLICIT)),
                         (2, 2, S.F_TAGGED | S.F_IMPLICIT))

    def test_enumerated_numbering(self):
        types = types_of("""
            T DEFINITIONS ::= BEGIN
            E ::= ENUMERATED { a, b(5), c, d(1) }
            END
        """)
        self.assertEqual([(v.name, v.value) for v in types["E"].top.values],
                         [("a", 0), ("b", 5), ("c", 2), ("d", 1)])

    def test_extensible_enumerated(self):
        # X.680 §20: additions after the marker are distinct from the root and rise; one
        # without a number takes the smallest non-negative number above the previous
        # addition that no item uses.
        cases = [
            ("ENUMERATED { v1(1), v2(2), ... }", [1, 2], True),
            ("ENUMERATED { a, b, ..., c, d }", [0, 1, 2, 3], True),
            ("ENUMERATED { a, b(3), ..., c(1) }", [0, 3, 1], True),
            ("ENUMERATED { a, b(3), ..., c, d }", [0, 3, 1, 2], True),
            ("ENUMERATED { a, b, ..., c(-5), d }", [0, 1, -5, 2], True),
            ("ENUMERATED { v1(1), v2(2) }", [1, 2], False),
        ]
        for text, values, extensible in cases:
            with self.subTest(text):
                types = types_of(f"""
                    T DEFINITIONS ::= BEGIN
                    E ::= {text}
                    R ::= SEQUENCE {{ version {text}, e E }}
                    END
                """)
                top = types["E"].top
                inline = types["R"].top.members[0]
                for e in (top, inline):
                    self.assertEqual([v.value for v in e.values], values)
                    self.assertEqual(bool(e.flags & S.F_EXTENSIBLE), extensible)
                # A reference carries no flag of its own: the referenced entry decides.
                self.assertEqual(types["R"].top.members[1].flags & S.F_EXTENSIBLE, 0)

    def test_extension_flag_reaches_the_table(self):
        mods = compile_text("""
            T DEFINITIONS ::= BEGIN
            R ::= SEQUENCE { version ENUMERATED { v1(1), v2(2), ... }, n INTEGER }
            END
        """)
        source = emit(mods, "ns", "p")["T.cpp"]
        self.assertIn('{17, &V[0], 0x1010, nullptr, 0, 0, 10, "version", &E[2]},', source)
        self.assertIn('{2, nullptr, 0x10, nullptr, 0, 0, 2, "n", nullptr},', source)

    def test_unnamed_components_and_components_of(self):
        mods = compile_text("""
            T DEFINITIONS ::= BEGIN
            Base ::= SEQUENCE { x INTEGER }
            Mark ::= CHOICE { p PrintableString, u UTF8String }
            Label ::= SET { a [0] INTEGER, Mark OPTIONAL }
            Full ::= SEQUENCE { COMPONENTS OF Base, y BOOLEAN }
            END
        """)
        types = {d.name: d for d in mods[0].types}
        label = types["Label"].top.members
        self.assertIsNone(label[1].name)
        self.assertEqual(label[1].flags & S.F_NAMED, 0)
        full = types["Full"].top.members
        self.assertEqual((full[0].kind, full[0].flags), (S.K_TYPEREF, S.F_COMPONENTS_OF))
        header = emit(mods, "ns", "p")["T.h"]
        self.assertIn("    Mark* mark;", header)
        self.assertIn("    Base* base;  // COMPONENTS OF", header)

    def test_underscores_in_names(self):
        mods = compile_text("""
            T DEFINITIONS ::= BEGIN
            SIGN_PROFILE ::= SEQUENCE { a_priory_exec BOOLEAN DEFAULT FALSE, pre-text OCTET STRING }
            END
        """)
        self.assertEqual(mods[0].types[0].name, "SIGN_PROFILE")
        header = emit(mods, "ns", "p")["T.h"]
        self.assertIn("struct SIGN_PROFILE {", header)
        self.assertIn("    char a_priory_exec;", header)
        self.assertIn("    ::asn1rt::qbuf* pre_text;", header)

    def test_oid_and_integer_values(self):
        mods = compile_text("""
            T DEFINITIONS ::= BEGIN
            id-base OBJECT IDENTIFIER ::= { iso(1) member-body(2) 840 113549 }
            id-sub OBJECT IDENTIFIER ::= { id-base 1 7 }
            ub-size INTEGER ::= 64
            N ::= INTEGER { small(1), max(ub-size) }
            END
        """)
        self.assertEqual(mods[0].oid_values["id-sub"], [1, 2, 840, 113549, 1, 7])
        self.assertEqual([v.value for v in mods[0].types[0].top.values], [1, 64])
        header = emit(mods, "ns", "p")["T.h"]
        self.assertIn("inline constexpr uint32_t id_sub[] = {1, 2, 840, 113549, 1, 7};", header)

    def test_local_definition_shadows_builtin_string(self):
        types = types_of("""
            T DEFINITIONS ::= BEGIN
            IA5String ::= [UNIVERSAL 22] IMPLICIT OCTET STRING
            R ::= SEQUENCE { s IA5String, p PrintableString }
            END
        """)
        s, p = types["R"].top.members
        self.assertEqual((s.kind, s.target.name, s.cls, s.tag), (S.K_TYPEREF, "IA5String", 0, 22))
        self.assertEqual((p.kind, p.tag), (S.K_OCTETSTRING, 19))


class RefusalTest(unittest.TestCase):
    """Modules the codec cannot handle are refused with the reason and the line."""

    CASES = [
        ("duplicate tag in SET", """
            T DEFINITIONS ::= BEGIN
            S ::= SET {
                a [0] INTEGER,
                b [0] BOOLEAN }
            END""", 5, "duplicate tag [0] in SET 'S': 'b' and 'a'"),
        ("duplicate universal tag in SET", """
            T DEFINITIONS ::= BEGIN
            S ::= SET { a INTEGER, b INTEGER }
            END""", 3, "duplicate tag [UNIVERSAL 2] in SET 'S'"),
        ("duplicate tag in CHOICE through a nested CHOICE", """
            T DEFINITIONS ::= BEGIN
            Inner ::= CHOICE { x [1] INTEGER, y [2] INTEGER }
            C ::= CHOICE { a [2] BOOLEAN, b Inner }
            END""", 4, "duplicate tag [2] in CHOICE 'C'"),
        ("duplicate tag in SET through COMPONENTS OF", """
            T DEFINITIONS ::= BEGIN
            A ::= SET { x [1] INTEGER }
            B ::= SET { y [1] INTEGER, COMPONENTS OF A }
            END""", 3, "duplicate tag [1] in SET 'B'"),
        ("undefined reference", """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE {
                x Missing }
            END""", 4, "undefined type 'Missing'"),
        ("import from a module not given", """
            T DEFINITIONS ::= BEGIN
            IMPORTS X FROM Elsewhere;
            A ::= SEQUENCE { x X }
            END""", 3, "'X' is imported from 'Elsewhere', which is not given"),
        ("untagged ANY in CHOICE", """
            T DEFINITIONS ::= BEGIN
            C ::= CHOICE { a [0] INTEGER, b ANY }
            END""", 3, "untagged ANY 'b' in CHOICE 'C'"),
        ("COMPONENTS OF a SET in a SEQUENCE", """
            T DEFINITIONS ::= BEGIN
            A ::= SET { x INTEGER }
            B ::= SEQUENCE { COMPONENTS OF A }
            END""", 4, "COMPONENTS OF in 'B' must name a SEQUENCE type"),
        ("type defined through itself", """
            T DEFINITIONS ::= BEGIN
            A ::= B
            B ::= A
            END""", 3, "defined through itself"),
        ("CHOICE containing itself untagged", """
            T DEFINITIONS ::= BEGIN
            A ::= CHOICE { x [0] INTEGER, b B }
            B ::= CHOICE { y [1] INTEGER, a A }
            END""", 3, "a CHOICE contains itself without a tag"),
        ("DEFAULT outside the named values", """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE { v ENUMERATED { a(0), b(1) } DEFAULT 7 }
            END""", 3, "DEFAULT 7 is not one of the type's named values"),
        ("extension marker", """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE { x INTEGER,
                ... }
            END""", 4, "extension markers are not supported"),
        ("extension marker in a CHOICE", """
            T DEFINITIONS ::= BEGIN
            A ::= CHOICE { x INTEGER,
                ... }
            END""", 4, "extension markers are not supported"),
        ("extension marker in named numbers", """
            T DEFINITIONS ::= BEGIN
            A ::= INTEGER { one(1),
                ... }
            END""", 4, "extension markers are not supported"),
        ("extension marker in named bits", """
            T DEFINITIONS ::= BEGIN
            A ::= BIT STRING { b0(0), ... }
            END""", 3, "extension markers are not supported"),
        ("enumeration after nothing", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { ..., a }
            END""", 3, "an extension marker needs an enumeration before it"),
        ("two extension markers", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { a, ..., b, ... }
            END""", 3, "an ENUMERATED has one extension marker"),
        ("exception specification", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { a, ... ! 1 }
            END""", 3, "exception specifications are not supported"),
        ("addition repeating a root value", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { a, b, ...,
                c(0) }
            END""", 4, "addition 'c' repeats the value 0"),
        ("addition below an earlier addition", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { a, b, ..., c(5),
                d(3) }
            END""", 4, "addition 'd' must be above the additions before it"),
        ("addition repeating an addition", """
            T DEFINITIONS ::= BEGIN
            A ::= ENUMERATED { a, b, ..., c, d(2) }
            END""", 3, "addition 'd' repeats the value 2"),
        ("automatic tagging", """
            T DEFINITIONS AUTOMATIC TAGS ::= BEGIN
            END""", 2, "AUTOMATIC TAGS is not supported"),
        ("parameterised type", """
            T DEFINITIONS ::= BEGIN
            SIGNED { ToBeSigned } ::= SEQUENCE { t ToBeSigned }
            END""", 3, "parameterised types are not supported"),
        ("unknown annotation", """
            T DEFINITIONS ::= BEGIN
            A ::= INTEGER --@huge
            END""", 3, "unknown annotation '@huge'"),
        ("duplicate component name", """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE { x INTEGER, x BOOLEAN }
            END""", 3, "component 'x' given twice"),
        ("syntax error", """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE { x INTEGER
            B ::= INTEGER
            END""", 4, "expected ',' or '}', found 'B'"),
    ]

    def test_refusals(self):
        for label, text, line, message in self.CASES:
            with self.subTest(label):
                with self.assertRaises(SchemaError) as ctx:
                    compile_text(text)
                self.assertEqual(ctx.exception.line, line, str(ctx.exception))
                self.assertIn(message, ctx.exception.message)


class LayoutTest(unittest.TestCase):
    """The compiler's layout rule (the generated code checks the same against the codec at
    compile time)."""

    def test_layouts(self):
        types = types_of("""
            T DEFINITIONS ::= BEGIN
            BC ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, len INTEGER DEFAULT -1 }
            Mixed ::= SEQUENCE { a BOOLEAN, b OCTET STRING, c NULL, d INTEGER, e BOOLEAN }
            Empty ::= SEQUENCE { }
            Flags ::= SEQUENCE OF BOOLEAN
            Reals ::= SEQUENCE OF REAL
            Small ::= CHOICE { a BOOLEAN, b NULL }
            Wide ::= CHOICE { a BOOLEAN, b OBJECT IDENTIFIER }
            END
        """)
        expect = {"BC": (8, 4), "Mixed": (32, 8), "Empty": (1, 1), "Flags": (16, 8),
                  "Reals": (16, 8), "Small": (8, 4), "Wide": (16, 8)}
        for name, want in expect.items():
            with self.subTest(name):
                self.assertEqual(layout_of(types[name].top), want)


class CommandLineTest(unittest.TestCase):
    TOOL = os.path.join(os.path.dirname(HERE), "asn1c.py")

    def run_tool(self, files):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for name, text in files.items():
                p = os.path.join(d, name)
                with open(p, "w") as f:
                    f.write(textwrap.dedent(text))
                paths.append(p)
            out = os.path.join(d, "out")
            proc = subprocess.run([sys.executable, self.TOOL, "--namespace", "ns",
                                   "--header-prefix", "pre", "--out-dir", out] + paths,
                                  capture_output=True, text=True)
            written = sorted(os.path.relpath(os.path.join(r, f), out)
                             for r, _, fs in os.walk(out) for f in fs)
            return proc, written

    def test_writes_header_and_source_per_module(self):
        proc, written = self.run_tool({"T.asn": """
            T DEFINITIONS ::= BEGIN
            IMPORTS Ext FROM Other;
            A ::= SEQUENCE { e Ext }
            END""", "Other.asn": OTHER})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(written, ["Other.cpp", "T.cpp", "pre/Other.h", "pre/T.h"])

    def test_error_names_file_and_line_and_writes_nothing(self):
        proc, written = self.run_tool({"T.asn": """
            T DEFINITIONS ::= BEGIN
            A ::= SEQUENCE {
                x Nowhere }
            END"""})
        self.assertEqual(proc.returncode, 1)
        self.assertRegex(proc.stderr, r"T\.asn:4: error: undefined type 'Nowhere'")
        self.assertEqual(written, [])

    def test_module_must_be_in_its_own_file(self):
        proc, _ = self.run_tool({"Wrong.asn": """
            T DEFINITIONS ::= BEGIN
            END"""})
        self.assertEqual(proc.returncode, 1)
        self.assertIn("must be in a file named 'T.asn'", proc.stderr)


if __name__ == "__main__":
    unittest.main()
