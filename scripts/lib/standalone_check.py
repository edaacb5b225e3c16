#!/usr/bin/env python3
"""Checks that every project source file compiles on its own.

The test build compiles in unity batches, where a file that forgets an
include still compiles because an earlier file of its batch made the
declaration visible. A file-by-file (Release, benchmark) build then stops
there. This check takes each batch's compile command from the build's
compile_commands.json and holds every file of the batch, but the first,
against what the files before it brought in. The first file of a batch
sees nothing but itself, so the build has already compiled it on its own.

Compiling every other file again costs about as much as the build itself:
each one reparses Asio, the JSON library and the standard library. So the
check sifts first and compiles only what the sifting cannot clear:
  1. Reading include lines gives the files each source takes in, directly
     or through others. A file that an earlier file of the batch took in
     (headers and the earlier sources themselves) and the source's own
     includes do not is one it could be leaning on without knowing it.
  2. It leans on one only if its code names a word that such a file names
     and that neither the source declares (a local, a parameter, a test)
     nor anything its own includes mention; or its own project headers
     call, in code compiled here, a name that only such a file declares
     (a template's body counts where something names the template); or it
     names a class that its own includes only declare ahead (`class Store;`)
     and such a file defines. Such a source is compiled on its own with
     -fsyntax-only, and that compile decides.
The words are read as the compiler reads tokens: comments, literals and
numbers are not words, whichever of them starts first.
What the sifting cannot see: a name that the file's own includes mention in
code without declaring it, such as a library's member named like the
missing function (`wait_until`), a class that they define under the same
name in another namespace, or a system header that only an #if of another
system header would leave out.
--all compiles every file, as a file-by-file build would.

  standalone_check.py <build folder> [--jobs N] [--all] [--only PATH_SUBSTRING ...]
Exits non-zero and prints each failing file's first errors.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

INCLUDE = re.compile(r'^#include "(.+)"\s*$')
# Flags that change nothing for a syntax check but cost time.
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-g", "-fno-omit-frame-pointer")
# One left-to-right pass over what is not plain code, as the compiler reads
# it: a comment, a string or character literal (raw strings first, with
# their prefixes), or a number (with its suffix, hex digits and digit
# separators) that does not stand inside a word. Whichever starts first
# wins, so a "//" or "/*" inside a string, a quote inside a comment or a
# digit separator is read as what it is.
TOKEN = re.compile(r"""
    (?=[/"'.\duULR])  # what each kind can start with, so other places fail at once
    (?:
    (?P<comment> //[^\n]* | /\*.*?\*/ )
  | (?P<literal> (?<!\w)(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"
               | (?<!\w)(?:u8|[uUL])?"(?:\\.|[^"\\\n])*" | "(?:\\.|[^"\\\n])*"
               | (?<!\w)(?:u8|[uUL])?'(?:\\.|[^'\\\n])*' | '(?:\\.|[^'\\\n])*' )
  | (?P<number> (?<![\w.])\.?\d(?:[eEpP][+-]|'\w|[\w.])* )
    )
""", re.S | re.X)


def strip(text):
    """(code, with_literals): the text without its comments, literals and
    numbers, and without its comments only. What is taken out leaves a
    space."""
    code_parts, literal_parts = [], []
    last = 0
    for match in TOKEN.finditer(text):
        gap = text[last:match.start()]
        code_parts.append(gap)
        literal_parts.append(gap)
        code_parts.append(" ")
        literal_parts.append(" " if match.group("comment") is not None else match.group(0))
        last = match.end()
    code_parts.append(text[last:])
    literal_parts.append(text[last:])
    return "".join(code_parts), "".join(literal_parts)


_stripped = {}


def stripped(path):
    """(code, with_literals) of a file, read once: its code without
    comments, literals, numbers, include lines and tests of whether a macro
    is defined, and its text without comments, for its include lines."""
    if path not in _stripped:
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        code_text, with_literals = strip(text)
        _stripped[path] = (DIRECTIVE.sub(" ", code_text), with_literals)
    return _stripped[path]


WORD = re.compile(r'[A-Za-z_]\w*')
# Include lines, and the tests of whether a macro is defined, which compile
# either way.
DIRECTIVE = re.compile(r'^\s*#\s*(?:include|ifdef|ifndef|pragma)\b[^\n]*', re.M)
# Where a file declares a name itself: after a type (a word or `>`, then a
# space or a `&` or `*` written against it), later in a list of names
# declared at once, as a lambda's capture, after the brace of an unnamed
# type (`} cases[] = {`), as a template's parameter, in a structured
# binding, or as a test's name.
DECLARED = re.compile(r'(\b[A-Za-z_]\w*|>)(?:[&*]{1,2}\s*|\s+)([A-Za-z_]\w*)\s*(?=[=;,(){}\[\]:])')
INITIALIZED = re.compile(r'[\[,]\s*&?\s*([A-Za-z_]\w*)\s*=(?!=)')
NAME_LIST = re.compile(r'^\s*(?:(?:const|constexpr|static|inline)\s+)*([\w:]+(?:<[^;()]*>)?)\s+'
                       r'([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)+)\s*;', re.M)
UNNAMED_TYPE_ARRAY = re.compile(r'\}\s*([A-Za-z_]\w*)\s*\[\s*\]')
TEMPLATE_HEAD = re.compile(r'\btemplate\s*<([^<>]*(?:<[^<>]*>[^<>]*)*)>')
LAST_WORD = re.compile(r'([A-Za-z_]\w*)\s*$')
INSTANTIATION = re.compile(r'\bINSTANTIATE_(?:TYPED_)?TEST_SUITE_P\s*\(\s*(\w+)\s*,')
BINDING = re.compile(r'\[\s*([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)\s*\]\s*[=:]')
TEMPLATE_PARAM = re.compile(r'\b(?:class|typename|struct|enum|union|concept)\s*(?:\.\.\.)?\s*([A-Za-z_]\w*)')
PACK = re.compile(r'(?:\.\.\.|::\*)\s*([A-Za-z_]\w*)\s*[,);=]')
NAMESPACE = re.compile(r'\bnamespace\s+([\w:]+)')
ENUM_BODY = re.compile(r'\benum\b[^{;]*\{([^}]*)\}')
# A word named on its own, not as a member or after a qualifier.
UNQUALIFIED = re.compile(r'(?<![\w.:>])(?<!::)(?<!->)([A-Za-z_]\w*)')
TEST_NAME = re.compile(r'\b(TEST|TEST_F|TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)')
# Words after which a name is used, not declared.
USING_WORDS = {"return", "case", "co_await", "co_return", "co_yield", "throw", "delete", "new",
               "else", "goto", "sizeof", "typeid", "not", "and", "or", "do"}
KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class co_await co_return co_yield compl concept const consteval constexpr constinit
const_cast continue decltype default define defined delete do double dynamic_cast else endif
enum error explicit export extern false float for friend goto if ifdef ifndef include inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq pragma private
protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef
typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq once
maybe_unused nodiscard likely unlikely fallthrough noreturn deprecated no_unique_address
""".split())


def file_batches(build):
    """Yields (sources, argv, directory) for every unity batch, sources in batch order."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        unity = entry["file"]
        if "/Unity/" not in unity:
            continue  # compiled on its own by the build already
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        base = []
        skip = False
        for arg in argv:
            if skip:
                skip = False
                continue
            if arg in ("-o", "-c"):
                skip = True
                continue
            if arg == unity or arg.startswith(DROPPED_PREFIXES):
                continue
            base.append(arg)
        with open(unity) as f:
            sources = [m.group(1) for m in map(INCLUDE.match, f) if m]
        yield sources, base, entry["directory"]


_words = {}


def code(path):
    """A file's code (see stripped())."""
    return stripped(path)[0]


def words(path):
    """The words a file's code names."""
    if path not in _words:
        _words[path] = frozenset(w for w in WORD.findall(code(path)) if not w.startswith("__")) - KEYWORDS
    return _words[path]


# What a function's body is named by: the name before the first parenthesis
# of the text since the last `;` or brace (`auto on_store(Fn work) const`,
# `Pool::Pool(int n) : n_(n)`); a destructor by its class's name.
FUNCTION_HEAD = re.compile(r'(?:[A-Za-z_~]\w*\s*::\s*)*~?([A-Za-z_]\w*)\s*\(')
# Members the language calls without their name being written: a range-for,
# a structured binding, co_await and a coroutine's promise.
CALLED_UNNAMED = {"begin", "end", "get", "await_ready", "await_suspend", "await_resume",
                  "initial_suspend", "final_suspend", "get_return_object", "return_value",
                  "return_void", "yield_value", "unhandled_exception", "await_transform"}
_calls = {}


def calls(path):
    """A header's unqualified words, by where they are compiled:
    (outside, named, bodies). `outside` holds those outside any function's
    body (a class's member initializers, a function's parameters and
    defaults), `named` every word outside the bodies and the heads,
    `bodies` each function's name with its body's unqualified words and
    every word it names. A template's body is compiled only where something
    names the template."""
    if path not in _calls:
        text = code(path)
        outside, heads, bodies = [], [], {}
        body_depth, body_start, name, last, depth = None, 0, None, 0, 0
        for match in re.finditer(r'[{};]', text):
            mark, mark_char = match.start(), match.group()
            if body_depth is not None:
                if mark_char == "{":
                    depth += 1
                elif mark_char == "}":
                    depth -= 1
                    if depth == body_depth:
                        body = text[body_start:mark]
                        unqualified_words, named_words = bodies.setdefault(name, (set(), set()))
                        unqualified_words.update(set(UNQUALIFIED.findall(body)) - KEYWORDS)
                        named_words.update(WORD.findall(body))
                        body_depth, last = None, mark + 1
                continue
            head = text[last:mark]
            found = FUNCTION_HEAD.search(head) if mark_char == "{" else None
            if found and found.group(1) not in KEYWORDS and ")" in head[found.end():]:
                heads.append(head)
                body_depth, body_start, name = depth, mark + 1, found.group(1)
                depth += 1
                continue
            outside.append(head)
            depth += {"{": 1, "}": -1}.get(mark_char, 0)
            last = mark + 1
        if body_depth is None:
            outside.append(text[last:])
        rest = " ".join(outside)
        _calls[path] = (set(UNQUALIFIED.findall(rest + " " + " ".join(heads))) - KEYWORDS,
                        set(WORD.findall(rest)), bodies)
    return _calls[path]


def calls_supplied(own, supplied):
    """True when the file's own project headers call, unqualified, a name
    that none of the own files declares and `supplied` (what the earlier
    files of the batch declare) holds, in code that is compiled here:
    outside any function's body, or in the body of a function that a file
    of `own` other than its header, its header outside the bodies, or
    another function's body names."""
    headers = [path for path in own[1:] if is_project(path)]
    wanted = set()
    for header in headers:
        outside, _, bodies = calls(header)
        wanted |= outside & supplied
        for unqualified_words, _ in bodies.values():
            wanted |= unqualified_words & supplied
    if not wanted:
        return False
    for path in own:
        wanted -= declared(path) if is_project(path) else words(path)
        if not wanted:
            return False
    for header in headers:
        outside, named, bodies = calls(header)
        if not outside.isdisjoint(wanted):
            return True
        for name, (unqualified_words, _) in bodies.items():
            if unqualified_words.isdisjoint(wanted):
                continue
            if name in CALLED_UNNAMED or name in named or any(
                    name in other_named for other, (_, other_named) in bodies.items() if other != name):
                return True
            if any(name in words(path) for path in own if path != header):
                return True
    return False


_declared = {}


def declared(path):
    """The names a file appears to declare itself (its types, functions,
    locals, parameters, tests). A list file (.def) declares what it names,
    through the macros that include it."""
    if path not in _declared:
        _declared[path] = set(words(path)) if path.endswith(".def") else find_declared(code(path))
    return _declared[path]


def find_declared(text):
    out = {name for before, name in DECLARED.findall(text) if before not in USING_WORDS}
    out.update(TEMPLATE_PARAM.findall(text))
    out.update(PACK.findall(text))
    for name in NAMESPACE.findall(text):
        out.update(name.split("::"))
    for body in ENUM_BODY.findall(text):
        out.update(WORD.findall(body))
    for names in BINDING.findall(text):
        out.update(n.strip() for n in names.split(","))
    for kind, suite, name in TEST_NAME.findall(text):
        out.add(name)
        if kind == "TEST":
            out.add(suite)  # only pasted into the test's class name
    out.update(INITIALIZED.findall(text))
    for first, names in NAME_LIST.findall(text):
        if first not in USING_WORDS:
            out.update(n.strip() for n in names.split(","))
    out.update(UNNAMED_TYPE_ARRAY.findall(text))
    out.update(INSTANTIATION.findall(text))  # a prefix pasted into the tests' names
    for head in TEMPLATE_HEAD.findall(text):
        for parameter in head.split(","):
            found = LAST_WORD.search(parameter.split("=")[0])
            if found:
                out.add(found.group(1))
    return out


ANY_INCLUDE = re.compile(r'^\s*#\s*include(_next)?\s*([<"])([^>"]+)[>"]', re.M)
_system_dirs = None
_includes = {}


def system_dirs():
    """The compiler's own search folders for <...> includes, in its order."""
    global _system_dirs
    if _system_dirs is None:
        run = subprocess.run(["c++", "-xc++", "-std=c++20", "-E", "-v", os.devnull],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = run.stderr.splitlines()
        start = lines.index("#include <...> search starts here:") + 1
        end = lines.index("End of search list.")
        _system_dirs = [os.path.realpath(l.strip()) for l in lines[start:end]]
    return _system_dirs


def includes_of(path):
    """The (quoted, next, name) includes a file names, in order; `next` for
    an #include_next, which the C++ library's wrappers use for the C
    headers beneath them."""
    if path not in _includes:
        text = stripped(path)[1]
        _includes[path] = [(kind == '"', bool(nxt), name) for nxt, kind, name in ANY_INCLUDE.findall(text)]
    return _includes[path]


_resolved = {}


def resolved(path, quote_dirs, search):
    """The files a file's includes name, found as the compiler finds them."""
    key = (path, quote_dirs, search)
    if key not in _resolved:
        here = (os.path.dirname(path),) + quote_dirs
        found = []
        for quoted, following, name in includes_of(path):
            folders = (here + search) if quoted else search
            if following:
                # The search goes on after the folder the including file was found in.
                under = [i for i, folder in enumerate(search) if path.startswith(folder + os.sep)]
                folders = search[under[0] + 1:] if under else search
            for folder in folders:
                candidate = os.path.join(folder, name)
                if os.path.isfile(candidate):
                    found.append(os.path.realpath(candidate))
                    break
        _resolved[key] = found
    return _resolved[key]


def headers_of(source, argv, directory):
    """The source and every file it includes, directly or through others, in
    the order first reached. Project headers include unconditionally, so
    reading the include lines gives their closure exactly; for a system
    header it may take in a header that an #if would leave out, which can
    only hide a missing system include, not a project one."""
    dirs, quote_dirs, nxt = [], [], None
    for arg in argv:
        if nxt is not None:
            nxt.append(os.path.realpath(os.path.join(directory, arg)))
            nxt = None
        elif arg in ("-I", "-isystem", "-iquote"):
            nxt = quote_dirs if arg == "-iquote" else dirs
        elif arg.startswith("-I"):
            dirs.append(os.path.realpath(os.path.join(directory, arg[2:])))
        elif arg.startswith("-isystem"):
            dirs.append(os.path.realpath(os.path.join(directory, arg[8:])))
    search = tuple(dirs + system_dirs())
    quote_dirs = tuple(quote_dirs)
    order, seen, todo = [], set(), [os.path.realpath(source)]
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        order.append(path)
        todo.extend(reversed(resolved(path, quote_dirs, search)))
    return order


def suspects(batches):
    """The files that may be leaning on what an earlier file of their batch brought in."""
    out = []
    for sources, argv, directory in batches:
        before = set()
        defined = frozenset(arg[2:].split("=")[0] for arg in argv if arg.startswith("-D"))
        for position, source in enumerate(sources):
            own = headers_of(source, argv, directory)
            if position > 0 and leans_on(own, before, defined):
                out.append((source, argv, directory))
            before.update(own)
    return out


TOP = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROJECT_FOLDERS = tuple(os.path.join(TOP, folder) + os.sep for folder in ("core", "desktop", "bench", "build"))


def is_project(path):
    """A file of this project's own (its sources and the build's generated
    files), not a library's header."""
    return path.startswith(PROJECT_FOLDERS)


def leans_on(own, before, defined=frozenset()):
    """True when the file names a word that only files outside its own
    includes name (a name the compile line defines aside), its own project
    headers call a name that none of them declares and such a file does, or
    it names a class that its own includes only declare ahead and such a
    file defines."""
    own_set = set(own)
    extra = [path for path in before if path not in own_set]
    if not extra:
        return False
    used = set(words(own[0])) - declared(own[0]) - defined
    for path in own[1:]:
        used -= words(path)
    if any(not used.isdisjoint(words(path)) for path in extra):
        return True
    supplied = set()
    for path in extra:
        if is_project(path):
            supplied |= declared(path)
    if supplied and calls_supplied(own, supplied):
        return True
    # A type the file names that its own includes only name in advance
    # (`class Store;`) and an earlier file of the batch defines: using it
    # whole compiles only in the batch.
    incomplete = set()
    for path in own:
        if is_project(path):
            incomplete |= ahead(path)
    for path in own:
        if is_project(path):
            incomplete -= defines(path)
    incomplete &= words(own[0])
    return bool(incomplete) and any(not incomplete.isdisjoint(defines(path)) for path in extra if is_project(path))


FORWARD = re.compile(r'\b(?:class|struct|union)\s+([A-Za-z_]\w*)\s*;')
# The last name of a qualified one (`struct Pool::State {`) is the class defined.
DEFINITION = re.compile(r'\b(?:class|struct|union)\s+(?:alignas\s*\([^)]*\)\s*)?(?:\w+\s*::\s*)*([A-Za-z_]\w*)\s*'
                        r'(?:final\s*)?(?::(?!:)[^;{()]*)?\{')
_ahead = {}
_defines = {}


def ahead(path):
    """The classes a file names in advance, without defining them."""
    if path not in _ahead:
        _ahead[path] = set(FORWARD.findall(code(path)))
    return _ahead[path]


def defines(path):
    """The classes a file defines."""
    if path not in _defines:
        _defines[path] = set(DEFINITION.findall(code(path)))
    return _defines[path]


def check(item):
    source, argv, directory = item
    run = subprocess.run(argv + ["-fsyntax-only", source], cwd=directory,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return source, run.returncode, run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--all", action="store_true",
                        help="compile every file of every batch, without the preprocessor's sifting")
    parser.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()

    batches = [(sources, argv, d) for sources, argv, d in file_batches(args.build)
               if not args.only or any(s in x for s in args.only for x in sources)]
    total = sum(len(sources) for sources, _, _ in batches)
    if args.all:
        items = [(s, argv, d) for sources, argv, d in batches for s in sources]
    else:
        items = suspects(batches)
    failures = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, status, errors in pool.map(check, items):
            if status != 0:
                failures.append(source)
                lines = [l for l in errors.splitlines() if "error" in l][:5]
                print(f"does not compile on its own: {source}")
                for line in lines:
                    print(f"    {line}")
    print(f"{total - len(failures)} of {total} files compile on their own "
          f"({len(items)} compiled alone)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
