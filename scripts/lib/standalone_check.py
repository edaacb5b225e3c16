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
     nor anything its own includes mention. Such a source is compiled on
     its own with -fsyntax-only, and that compile decides.
What the sifting cannot see: a name that the file's own includes mention in
code without declaring it, such as a library's member named like the
missing function (`wait_until`), or a system header that only an #if of
another system header would leave out.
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
# Comments, then string and character literals (raw strings first), then
# what is left: the words the code names.
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
LITERAL = re.compile(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
WORD = re.compile(r'[A-Za-z_]\w*')
DIRECTIVE = re.compile(r'^\s*#\s*include[^\n]*', re.M)
# Where a file declares a name itself: after a type (a word or `>`, then a
# space or a `&` or `*` written against it),
# in a structured binding, or as a test's name.
DECLARED = re.compile(r'(\b[A-Za-z_]\w*|>)(?:[&*]{1,2}\s*|\s+)([A-Za-z_]\w*)\s*(?=[=;,(){}\[\]:])')
BINDING = re.compile(r'\[\s*([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)\s*\]\s*[=:]')
TEMPLATE_PARAM = re.compile(r'\b(?:class|typename|struct|enum|union|concept)\s*(?:\.\.\.)?\s*([A-Za-z_]\w*)')
PACK = re.compile(r'(?:\.\.\.|::\*)\s*([A-Za-z_]\w*)\s*[,);=]')
NAMESPACE = re.compile(r'\bnamespace\s+([\w:]+)')
ENUM_BODY = re.compile(r'\benum\b[^{;]*\{([^}]*)\}')
# A word named on its own, not as a member or after a qualifier.
UNQUALIFIED = re.compile(r'(?<![\w.:>])(?<!::)(?<!->)([A-Za-z_]\w*)')
TEST_NAME = re.compile(r'\b(?:TEST|TEST_F|TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)')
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


_code = {}
_words = {}


def code(path):
    """A file's code: without comments, literals and include lines."""
    if path not in _code:
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        _code[path] = DIRECTIVE.sub(" ", LITERAL.sub(" ", COMMENT.sub(" ", text)))
    return _code[path]


def words(path):
    """The words a file's code names."""
    if path not in _words:
        _words[path] = frozenset(WORD.findall(code(path))) - KEYWORDS
    return _words[path]


def unqualified(path):
    """The words a file names on their own (a call found by argument-dependent
    lookup is one), not after `.`, `->` or `::`."""
    return set(UNQUALIFIED.findall(code(path))) - KEYWORDS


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
    for suite, name in TEST_NAME.findall(text):
        out.add(name)
    return out


ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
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
    """The (quoted, name) includes a file names, in order."""
    if path not in _includes:
        try:
            with open(path, errors="replace") as f:
                text = COMMENT.sub(" ", f.read())
        except OSError:
            text = ""
        _includes[path] = [(kind == '"', name) for kind, name in ANY_INCLUDE.findall(text)]
    return _includes[path]


_resolved = {}


def resolved(path, quote_dirs, search):
    """The files a file's includes name, found as the compiler finds them."""
    key = (path, quote_dirs, search)
    if key not in _resolved:
        here = (os.path.dirname(path),) + quote_dirs
        found = []
        for quoted, name in includes_of(path):
            for folder in (here + search) if quoted else search:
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
        for position, source in enumerate(sources):
            own = headers_of(source, argv, directory)
            if position > 0 and leans_on(own, before):
                out.append((source, argv, directory))
            before.update(own)
    return out


TOP = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROJECT_FOLDERS = tuple(os.path.join(TOP, folder) + os.sep for folder in ("core", "desktop", "bench", "build"))


def is_project(path):
    """A file of this project's own (its sources and the build's generated
    files), not a library's header."""
    return path.startswith(PROJECT_FOLDERS)


def leans_on(own, before):
    """True when the file names a word that only files outside its own
    includes name, or its own project headers use a name (a function a
    template calls) that none of them declares and such a file does."""
    own_set = set(own)
    extra = [path for path in before if path not in own_set]
    if not extra:
        return False
    used = set(words(own[0])) - declared(own[0])
    for path in own[1:]:
        used -= words(path)
    if any(not used.isdisjoint(words(path)) for path in extra):
        return True
    headers = [path for path in own[1:] if is_project(path)]
    called = set()
    for path in headers:
        called |= unqualified(path)
    for path in own:
        called -= declared(path) if is_project(path) else words(path)
    return any(not called.isdisjoint(declared(path)) for path in extra if is_project(path))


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
