#!/usr/bin/env python3
"""Checks that every public declaration of the installed headers has a page in the API reference.

    python3 docs/check_api_pages.py [--list] DOCS_DIR HEADER...

DOCS_DIR is Doxygen's output folder (with xml/ and html/; the Doxyfile sets GENERATE_XML). The check
reads the declarations from the headers themselves, not from Doxygen: every free function (each
overload), class, struct, enum and enumerator, concept and macro in namespace `stringset` (not
`stringset::detail`), and every public nested class or enum. Each must be in Doxygen's XML with a
description, and its page (with the member's anchor) must be in the HTML. Doxygen's own warnings miss
a namespace without a doc block, whose members it drops without a word; counting the headers'
declarations catches that, and a declaration whose doc comment went missing.

--list prints the declarations found in the headers first.

Exits 0 when every declaration has its page, 1 naming those that lack one, 2 on bad arguments or a
missing or unreadable Doxygen output.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

PUBLIC_NAMESPACE = "stringset"
INTERNAL_NAMESPACES = {"detail"}

TOKEN = re.compile(
    r"""
    (?P<id>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>[0-9][0-9A-Za-z_.']*)
  | (?P<punct>::|<=>|->\*?|&&|\|\||==|!=|<=|>=|<<=|<<|\+\+|--|[-+*/%^&|!=]=?|\.\.\.|[][(){}<>;:,.?~#])
    """,
    re.VERBOSE,
)


def strip_source(text):
    """The text without comments, string and character literals (kept as empty literals) and
    preprocessor lines; also gives the names of the macros that the preprocessor lines define."""
    out = []
    macros = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                if k > 0 and text[k - 1] == "\\" and k < n:
                    j = k + 1
                    continue
                break
            directive = re.sub(r"/\*.*?\*/|//.*", "", text[i:k].replace("\\\n", " "))
            m = re.match(r"#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", directive)
            if m:
                macros.append(m.group(1))
            out.append("\n")
            i = k + 1
            at_line_start = True
            continue
        at_line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            i = n if k < 0 else k + 2
            out.append(" ")
            continue
        if c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        if c == "\n":
            at_line_start = True
        i += 1
    return "".join(out), macros


def tokenize(text):
    return [m.group(0) for m in TOKEN.finditer(text)]


def skip_balanced(tokens, i, open_tok, close_tok):
    """The index just past the token that closes the bracket at tokens[i]."""
    depth = 0
    while i < len(tokens):
        if tokens[i] == open_tok:
            depth += 1
        elif tokens[i] == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def strip_template_heads(tokens):
    """Drops `template <...>` heads and `requires` clauses in front of a declaration."""
    i = 0
    while i < len(tokens):
        if tokens[i] == "template" and i + 1 < len(tokens) and tokens[i + 1] == "<":
            i = skip_balanced(tokens, i + 1, "<", ">")
        elif tokens[i] == "requires":
            i += 1
            if i < len(tokens) and tokens[i] == "(":
                i = skip_balanced(tokens, i, "(", ")")
            else:
                # A primary expression: qualified names with template arguments, joined by && / ||.
                while i < len(tokens):
                    if tokens[i] in ("::", "!") or re.match(r"[A-Za-z_]", tokens[i]):
                        i += 1
                        if i < len(tokens) and tokens[i] == "<":
                            i = skip_balanced(tokens, i, "<", ">")
                    elif tokens[i] in ("&&", "||"):
                        i += 1
                    else:
                        break
        else:
            break
    return tokens[i:]


def split_top_level(tokens):
    """The parts of a list of tokens between its commas outside brackets (the empty parts dropped)."""
    parts, depth, current = [], 0, []
    for t in tokens:
        if t in "(<[{":
            depth += 1
        elif t in ")>]}":
            depth -= 1
        if t == "," and depth == 0:
            parts.append(current)
            current = []
        else:
            current.append(t)
    if current:
        parts.append(current)
    return [p for p in parts if p]


def parameter_types(tokens):
    """The parameters of a declarator's list without their names and defaults, for telling a
    template's declaration and its definition from two overloads."""
    out = []
    for p in split_top_level(tokens):
        if "=" in p:
            p = p[: p.index("=")]
        if len(p) > 1 and re.match(r"[A-Za-z_]", p[-1]) and p[-2] not in ("::",):
            p = p[:-1]
        text = " ".join(p)
        text = re.sub(r"\s*::\s*", "::", text)
        text = re.sub(r"\s*<\s*", "<", text)
        out.append(re.sub(r"\s+>", ">", text))
    return ", ".join(out)


def function_declared(tokens):
    """(name, parameters) of a function declaration or definition, or None when `tokens` declare
    something else."""
    tokens = strip_template_heads(tokens)
    if not tokens or tokens[0] in ("using", "typedef", "static_assert", "friend", "namespace", "concept"):
        return None
    angle = 0
    for i, t in enumerate(tokens):
        if t == "operator":
            j = i + 1
            while j < len(tokens) and not (tokens[j] == "(" and j > i + 1):
                j += 1
            name = "operator" + "".join(tokens[i + 1 : j])
            qualified = i >= 2 and tokens[i - 1] == "::"
            end = skip_balanced(tokens, j, "(", ")")
            return None if qualified else (name, parameter_types(tokens[j + 1 : end - 1]))
        if t == "<":
            angle += 1
        elif t == ">":
            angle -= 1
        elif t == "=" and angle == 0:
            return None  # a variable with an initializer
        elif t == "(" and angle == 0:
            if i == 0 or not re.match(r"[A-Za-z_]", tokens[i - 1]):
                return None
            name = tokens[i - 1]
            if name in ("decltype", "alignas", "noexcept", "sizeof", "alignof", "__attribute__"):
                return None
            if i >= 2 and tokens[i - 2] == "::":
                return None  # an out-of-line member
            end = skip_balanced(tokens, i, "(", ")")
            return name, parameter_types(tokens[i + 1 : end - 1])
    return None


CLASS_KEYS = ("class", "struct", "union", "enum")


def class_declared(tokens):
    """(key, qualified name) of a class or enum definition whose body follows `tokens`, or None."""
    specialization = False
    toks = list(tokens)
    if toks[:3] == ["template", "<", ">"]:
        specialization = True
    toks = strip_template_heads(toks)
    if not toks or toks[0] not in CLASS_KEYS:
        return None
    key = toks[0]
    i = 1
    if key == "enum" and i < len(toks) and toks[i] in ("class", "struct"):
        i += 1
    name = []
    while i < len(toks):
        t = toks[i]
        if t == "[" and i + 1 < len(toks) and toks[i + 1] == "[":
            i = skip_balanced(toks, i, "[", "]")
            continue
        if t in ("alignas", "__attribute__", "__declspec") and i + 1 < len(toks) and toks[i + 1] == "(":
            i = skip_balanced(toks, i + 1, "(", ")")
            continue
        if t in (":", "final", "{") and not (t == ":" and i + 1 < len(toks) and toks[i + 1] == ":"):
            break
        if t == "<":
            specialization = True
            i = skip_balanced(toks, i, "<", ">")
            continue
        if re.match(r"[A-Z_][A-Z_0-9]*$", t) and t.endswith("EXPORT"):
            i += 1
            continue
        name.append(t)
        i += 1
    if not name or specialization:
        return ("specialization", "".join(name)) if name else None
    return key, "".join(name)


class Declarations:
    def __init__(self):
        self.functions = {}  # qualified name -> set of parameter lists
        self.classes = {}  # qualified name -> key (class, struct, union, enum), with header
        self.enumerators = {}  # qualified name -> header
        self.concepts = {}
        self.macros = {}
        self.where = {}

    def add_function(self, qualified, params, header):
        self.functions.setdefault(qualified, set()).add(params)
        self.where.setdefault(qualified, header)


def scan_header(path, decls):
    with open(path, encoding="utf-8") as f:
        text, macros = strip_source(f.read())
    header = os.path.basename(path)
    for m in macros:
        decls.macros.setdefault(m, header)
    tokens = tokenize(text)
    # Scopes: ("namespace", [names]); ("class", qualified name, public section now, public class);
    # ("enum", qualified name, public); ("block",) for anything else in braces.
    scopes = []
    statement = []

    def namespace_path():
        return [name for s in scopes if s[0] == "namespace" for name in s[1]]

    def public_scope():
        """The qualified prefix of names declared here when they are public, else None."""
        path = namespace_path()
        if not path or path[0] != PUBLIC_NAMESPACE or any(p in INTERNAL_NAMESPACES for p in path):
            return None
        inner = None
        for s in scopes:
            if s[0] == "block" or (s[0] == "enum" and not s[2]) or (s[0] == "class" and not s[3]):
                return None
            if s[0] in ("class", "enum"):
                inner = s
        if inner is None:
            return "::".join(path)
        if inner[0] != "class" or not inner[2]:
            return None
        return inner[1]

    i = 0
    while i < len(tokens):
        t = tokens[i]
        top = scopes[-1] if scopes else None
        if top and top[0] == "class" and t in ("public", "private", "protected") and i + 1 < len(tokens) \
                and tokens[i + 1] == ":":
            scopes[-1] = ("class", top[1], t == "public", top[3])
            statement = []
            i += 2
            continue
        if top and top[0] == "enum":
            # Enumerators, up to the closing brace.
            j = skip_balanced(tokens, i - 1, "{", "}") - 1
            # Each enumerator's name is the first token of its part (`= value` may follow).
            names = [part[0] for part in split_top_level(tokens[i:j]) if re.match(r"[A-Za-z_]", part[0])]
            if top[2]:
                for e in names:
                    decls.enumerators.setdefault(top[1] + "::" + e, header)
            scopes.pop()
            statement = []
            i = j + 1
            continue
        if t == "{":
            prefix = public_scope()
            if statement and statement[0] == "namespace":
                names = [x for x in statement[1:] if re.match(r"[A-Za-z_]", x) and x != "inline"]
                scopes.append(("namespace", names or ["(anonymous)"]))
                statement = []
                i += 1
                continue
            found = class_declared(statement) if "(" not in statement and "=" not in statement else None
            if found and found[0] != "specialization":
                key, name = found
                qualified = name if prefix is None else prefix + "::" + name
                if "::" in name and prefix is not None:
                    # An out-of-line nested class: StringSet::const_iterator.
                    qualified = "::".join(namespace_path()) + "::" + name
                is_public = prefix is not None and not name.startswith("std::")
                if is_public:
                    decls.classes.setdefault(qualified, (key, header))
                if key == "enum":
                    scopes.append(("enum", qualified, is_public))
                else:
                    scopes.append(("class", qualified, key != "class", is_public))
                statement = []
                i += 1
                continue
            if found:  # a specialization of another namespace's template: not ours
                scopes.append(("block",))
                statement = []
                i += 1
                continue
            if prefix is not None and (not scopes or scopes[-1][0] == "namespace"):
                fn = function_declared(statement)
                if fn:
                    decls.add_function(prefix + "::" + fn[0], fn[1], header)
            # A function body, a lambda or a braced initializer: skip to its end.
            i = skip_balanced(tokens, i, "{", "}")
            if not (statement and statement[-1] in ("=", ",", "(", "return")):
                statement = []
            continue
        if t == "}":
            if scopes:
                scopes.pop()
            statement = []
            i += 1
            continue
        if t == ";":
            prefix = public_scope()
            if prefix is not None and statement:
                toks = strip_template_heads(statement)
                if toks and toks[0] == "concept" and len(toks) > 1:
                    decls.concepts.setdefault(prefix + "::" + toks[1], header)
                elif (not scopes or scopes[-1][0] == "namespace") and toks and toks[0] not in CLASS_KEYS:
                    fn = function_declared(statement)
                    if fn:
                        decls.add_function(prefix + "::" + fn[0], fn[1], header)
            statement = []
            i += 1
            continue
        statement.append(t)
        i += 1


def text_of(node):
    return "".join(node.itertext()).strip() if node is not None else ""


def described(node):
    return bool(text_of(node.find("briefdescription")) or text_of(node.find("detaileddescription")))


class Reference:
    """What Doxygen's XML and HTML output hold."""

    def __init__(self, docs):
        self.xml = os.path.join(docs, "xml")
        self.html = os.path.join(docs, "html")
        index = ET.parse(os.path.join(self.xml, "index.xml")).getroot()
        self.compounds = {}  # qualified name -> (kind, refid)
        for c in index.findall("compound"):
            self.compounds.setdefault(c.findtext("name"), (c.get("kind"), c.get("refid")))
        self._defs = {}

    def compound(self, refid):
        if refid not in self._defs:
            self._defs[refid] = ET.parse(os.path.join(self.xml, refid + ".xml")).getroot().find("compounddef")
        return self._defs[refid]

    def members(self, scope, kind):
        """The public memberdefs of one kind in the compound named `scope`, by name."""
        found = self.compounds.get(scope)
        out = {}
        if not found:
            return out
        for m in self.compound(found[1]).iter("memberdef"):
            if m.get("kind") == kind and m.get("prot", "public") == "public":
                out.setdefault(m.findtext("name"), []).append(m)
        return out

    def html_has(self, refid, anchor=None):
        path = os.path.join(self.html, refid + ".html")
        if not os.path.isfile(path):
            return False
        if anchor is None:
            return True
        with open(path, encoding="utf-8", errors="replace") as f:
            page = f.read()
        return f'id="{anchor}"' in page or f'name="{anchor}"' in page

    def member_page(self, m):
        """Whether the member's page and anchor exist: ids read "<compound>_1<anchor>"."""
        refid, _, anchor = m.get("id").rpartition("_1")
        return self.html_has(refid, anchor)


def listing(decls):
    lines = []
    for qualified, overloads in sorted(decls.functions.items()):
        lines += [f"function {qualified}({p})" for p in sorted(overloads)]
    lines += [f"{key} {q}" for q, (key, _) in sorted(decls.classes.items())]
    lines += [f"enumerator {q}" for q in sorted(decls.enumerators)]
    lines += [f"concept {q}" for q in sorted(decls.concepts)]
    lines += [f"macro {m}" for m in sorted(decls.macros)]
    return lines


def check(docs, headers, show=False):
    decls = Declarations()
    for h in headers:
        scan_header(h, decls)
    if show:
        print("\n".join(listing(decls)))
    ref = Reference(docs)
    problems = []

    def scope_and_name(qualified):
        scope, _, name = qualified.rpartition("::")
        return scope, name

    for qualified, overloads in sorted(decls.functions.items()):
        scope, name = scope_and_name(qualified)
        found = ref.members(scope, "function").get(name, [])
        where = decls.where[qualified]
        if len(found) < len(overloads):
            listed = "; ".join(f"{name}({p})" for p in sorted(overloads))
            problems.append(f"{where}: {qualified}: {len(overloads)} declaration(s) ({listed}), "
                            f"{len(found)} on the reference's pages")
        for m in found:
            loc = m.find("location")
            at = os.path.basename(loc.get("file")) if loc is not None and loc.get("file") else where
            if not described(m):
                problems.append(f"{at}: {qualified}{m.findtext('argsstring')}: no description")
            elif not ref.member_page(m):
                problems.append(f"{at}: {qualified}{m.findtext('argsstring')}: no anchor on its page")

    for qualified, (key, where) in sorted(decls.classes.items()):
        if key == "enum":
            scope, name = scope_and_name(qualified)
            found = ref.members(scope, "enum").get(name, [])
            if not found and qualified in ref.compounds:  # a nested enum of a documented class
                found = []
            if not found:
                problems.append(f"{where}: enum {qualified}: no page")
                continue
            m = found[0]
            if not described(m) or not ref.member_page(m):
                problems.append(f"{where}: enum {qualified}: no description or anchor")
            values = {v.findtext("name"): v for v in m.findall("enumvalue")}
            for e, ewhere in sorted(decls.enumerators.items()):
                escope, ename = scope_and_name(e)
                if escope != qualified:
                    continue
                if ename not in values:
                    problems.append(f"{ewhere}: enumerator {e}: not on the page of {qualified}")
                elif not described(values[ename]):
                    problems.append(f"{ewhere}: enumerator {e}: no description")
            continue
        found = ref.compounds.get(qualified)
        if not found or found[0] not in ("class", "struct", "union"):
            problems.append(f"{where}: {key} {qualified}: no page")
        elif not described(ref.compound(found[1])) or not ref.html_has(found[1]):
            problems.append(f"{where}: {key} {qualified}: no description or no HTML page")

    for qualified, where in sorted(decls.concepts.items()):
        found = ref.compounds.get(qualified)
        if not found or found[0] != "concept" or not ref.html_has(found[1]):
            problems.append(f"{where}: concept {qualified}: no page")

    files = {name: refid for name, (kind, refid) in ref.compounds.items() if kind == "file"}
    for macro, where in sorted(decls.macros.items()):
        refid = files.get(where)
        found = []
        if refid:
            found = [m for m in ref.compound(refid).iter("memberdef")
                     if m.get("kind") == "define" and m.findtext("name") == macro]
        if not found:
            problems.append(f"{where}: macro {macro}: no page")
        elif not described(found[0]) or not ref.member_page(found[0]):
            problems.append(f"{where}: macro {macro}: no description or anchor")

    counts = (sum(len(o) for o in decls.functions.values()), len(decls.classes), len(decls.enumerators),
              len(decls.concepts), len(decls.macros))
    return problems, counts


def main(argv):
    args = argv[1:]
    show = bool(args) and args[0] == "--list"
    if show:
        args = args[1:]
    if len(args) < 2:
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    docs, headers = args[0], args[1:]
    try:
        problems, counts = check(docs, headers, show)
    except (OSError, ET.ParseError) as e:
        print(f"check_api_pages: cannot read the headers or Doxygen's output in {docs}: {e}", file=sys.stderr)
        return 2
    functions, classes, enumerators, concepts, macros = counts
    if functions == 0:
        problems.append("no public function found in the headers: the check reads them wrongly")
    if problems:
        print("API reference: declarations without a page (give each a /// doc comment; a namespace needs "
              "one too):", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print(f"API reference: every public declaration has its page: {functions} functions, {classes} classes "
          f"and enums, {enumerators} enumerators, {concepts} concepts, {macros} macros")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
