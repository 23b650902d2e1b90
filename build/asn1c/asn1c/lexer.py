"""Tokens of ASN.1 module text.

Comments run from "--" to the next "--" or the end of the line, or between "/*" and "*/".
A comment whose text starts with "@" is an annotation for the compiler (for example
"--@big" after INTEGER) and is kept as an ANNOT token; every other comment is dropped.
"""

import re
from dataclasses import dataclass

from .errors import SchemaError


@dataclass
class Token:
    kind: str   # IDENT, NUMBER, STRING, BSTRING, HSTRING, PUNCT, ANNOT, EOF
    text: str
    line: int

    def __repr__(self):
        return f"{self.kind}({self.text!r})@{self.line}"


_PUNCT = ["::=", "...", "..", "{", "}", "(", ")", "[", "]", ",", ";", ".", "|", "<", ">",
          "!", "^", ":", "@", "&", "-"]
# Underscores are not X.680 but occur in the system's own modules (SIGN_PROFILE_IN_POLICY,
# a_priory_exec); they pass through to the C++ names unchanged.
_IDENT = re.compile(r"[A-Za-z](?:[A-Za-z0-9_]|-(?=[A-Za-z0-9]))*")
_NUMBER = re.compile(r"[0-9]+")


def tokenize(text, file=None):
    tokens = []
    i = 0
    line = 1
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c.isspace():
            i += 1
            continue
        if text.startswith("--", i):
            start = i + 2
            j = start
            while j < n and text[j] != "\n" and not text.startswith("--", j):
                j += 1
            body = text[start:j].strip()
            if body.startswith("@"):
                tokens.append(Token("ANNOT", body[1:].strip(), line))
            i = j + 2 if text.startswith("--", j) else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise SchemaError("unterminated comment", file, line)
            line += text.count("\n", i, j)
            i = j + 2
            continue
        if c == '"':
            j = i + 1
            chars = []
            while True:
                if j >= n:
                    raise SchemaError("unterminated string", file, line)
                if text[j] == '"':
                    if j + 1 < n and text[j + 1] == '"':
                        chars.append('"')
                        j += 2
                        continue
                    break
                chars.append(text[j])
                j += 1
            tokens.append(Token("STRING", "".join(chars), line))
            line += text.count("\n", i, j)
            i = j + 1
            continue
        if c == "'":
            j = text.find("'", i + 1)
            if j < 0 or j + 1 >= n or text[j + 1] not in "BH":
                raise SchemaError("bad bit or hex string", file, line)
            body = re.sub(r"\s", "", text[i + 1:j])
            tokens.append(Token("BSTRING" if text[j + 1] == "B" else "HSTRING", body, line))
            i = j + 2
            continue
        m = _IDENT.match(text, i)
        if m:
            tokens.append(Token("IDENT", m.group(0), line))
            i = m.end()
            continue
        m = _NUMBER.match(text, i)
        if m:
            tokens.append(Token("NUMBER", m.group(0), line))
            i = m.end()
            continue
        for p in _PUNCT:
            if text.startswith(p, i):
                tokens.append(Token("PUNCT", p, line))
                i += len(p)
                break
        else:
            raise SchemaError(f"unexpected character {c!r}", file, line)
    tokens.append(Token("EOF", "", line))
    return tokens
