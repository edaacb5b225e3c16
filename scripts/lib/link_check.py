#!/usr/bin/env python3
"""Checks that the files of a unity build would link file by file.

A unity batch compiles its files as one: a template whose members are
defined in a header apart from the one that declares them (the records'
codecs: declared in codec.hpp, defined in record_impl.hpp) is then
instantiated for every file of the batch as soon as one of them includes
the definitions. A file that reads or writes a record whose codec nobody
instantiates on purpose links only thanks to its batch, and a file-by-file
build stops at the link.

The check finds the files at risk: a file that does not take in the
definitions itself, though another file of its batch does (before or after
it: a template is instantiated where the whole batch has been read), that
names a codec's entry points (or a function of its own project headers
whose body names them), and that names a type whose codec the batch's
object holds as an implicit instance (one no file writes out), or walks a
record's fields (`json_fields`), which reaches every field's codec. Each is compiled alone into an object, without
sanitizers or optimisation, and every symbol of the project's it leaves
undefined must be defined by some object outside its batch, by a plain
(non-template) definition of a file of its batch, or by an instantiation a
file of its batch writes out (`template struct json::Codec<X>;`). What is
left is defined only because the batch happened to instantiate it.

  link_check.py <build folder> [--jobs N] [--only PATH_SUBSTRING ...]
Exits non-zero and names each file with the symbols it would miss.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import json
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standalone_check as sc  # noqa: E402

# The headers whose template definitions others only declare, with the
# words through which a file reaches those templates.
DEFINITIONS = {"qor/json/record_impl.hpp": {"from_request", "from_document", "from_text", "to_json", "Codec"}}
# An instantiation written out: `template struct qor::json::Codec<qor::X>;`.
EXPLICIT = re.compile(r'\btemplate\s+(?:struct|class)\s+([^;]+?)\s*;')
# nm's letters for a definition that is no template's implicit instance.
STRONG = set("TDBR")
PROJECT_SYMBOL = re.compile(r'(?<![0-9])3qor')


def batch_objects(build):
    """{a batch's sources: its object}, from the compile commands."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    out = {}
    for entry in entries:
        if "/Unity/" not in entry["file"]:
            continue
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        obj = argv[argv.index("-o") + 1]
        with open(entry["file"]) as f:
            sources = tuple(m.group(1) for m in map(sc.INCLUDE.match, f) if m)
        out[sources] = os.path.normpath(os.path.join(entry["directory"], obj))
    return out


def definition_headers(own):
    return {name for name in DEFINITIONS for path in own if path.endswith("/" + name)}


def reaches(source, own, entry_words):
    """True when the file names an entry word, or a function of its own
    project headers whose body names one."""
    if not entry_words.isdisjoint(sc.words(source)):
        return True
    reaching = set()
    for header in own[1:]:
        if not sc.is_project(header) or any(header.endswith("/" + name) for name in DEFINITIONS):
            continue
        _, _, bodies = sc.calls(header)
        reaching |= {name for name, (_, named) in bodies.items() if not entry_words.isdisjoint(named)}
    return not reaching.isdisjoint(sc.words(source))


def at_risk(build):
    """(source, argv, directory, batch object, the batch's sources) for each file at risk."""
    objects = batch_objects(build)
    out = []
    for sources, argv, directory in sc.file_batches(build):
        owns = [sc.headers_of(source, argv, directory) for source in sources]
        batch = set().union(*(definition_headers(own) for own in owns))
        for source, own in zip(sources, owns):
            missing = batch - definition_headers(own)
            # A file that walks a record's fields leans on the codecs of
            # their types, which only the unity batches of the layers may
            # instantiate, whether or not a file of its own batch does.
            if "json_fields" in sc.words(source):
                missing = set(DEFINITIONS) - definition_headers(own)
            if missing and reaches(source, own, set().union(*(DEFINITIONS[m] for m in missing))):
                out.append((source, argv, directory, objects.get(tuple(sources)), sources))
    return out


def symbols(obj, *flags):
    run = subprocess.run(["nm", "--format=posix", *flags, obj], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    out = {}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            out[parts[0]] = parts[1]
    return out


def all_objects(build):
    for root, _, files in os.walk(build):
        if "/CMakeFiles/" not in root + "/":
            continue
        for name in files:
            if name.endswith(".o"):
                yield os.path.join(root, name)


def strongly_defined(objects, wanted, pool):
    """Which of the wanted symbols some object defines other than as a
    template's instance (nm: T, D, B or R)."""
    def scan(obj):
        return {s for s, kind in symbols(obj, "--defined-only").items() if kind in STRONG and s in wanted}
    found = set()
    for part in pool.map(scan, objects):
        found |= part
    return found


def demangle(names):
    run = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE, text=True)
    return run.stdout.splitlines()


ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*([^;{}]+);')
DEFAULT_ARGUMENT = re.compile(r',\s*std::(?:allocator|less|char_traits|hash|equal_to)<')
STD_STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


def aliases(paths):
    """{name: what it stands for} of the aliases the project's headers declare."""
    out = {}
    for path in paths:
        for name, target in ALIAS.findall(sc.code(path)):
            out.setdefault(name, target.strip())
    return out


def project_headers():
    for folder in ("core", "desktop"):
        for root, _, files in os.walk(os.path.join(sc.TOP, folder)):
            yield from (os.path.join(root, name) for name in files if name.endswith(".hpp"))


def canonical(text, alias=None):
    """A type as text that both a demangled name and a source's spelling
    reduce to: the standard string by its name, the standard containers
    without their default arguments, no namespaces, no spaces, aliases
    (when given) replaced by what they stand for."""
    text = text.replace(STD_STRING, "std::string")
    while (found := DEFAULT_ARGUMENT.search(text)):
        depth, end = 0, found.end() - 1
        for end in range(found.end() - 1, len(text)):
            depth += {"<": 1, ">": -1}.get(text[end], 0)
            if depth == 0:
                break
        text = text[:found.start()] + text[end + 1:]
    text = re.sub(r"\s+", "", re.sub(r"\b(?:\w+::)+", "", text))
    for _ in range(8 if alias else 0):
        replaced = re.sub(r"\b\w+\b", lambda m: canonical(alias[m.group()]) if m.group() in alias else m.group(), text)
        if replaced == text:
            break
        text = replaced
    return text.replace("basic_string<char>", "string")


def written_out(sources, alias):
    """The instantiations the files write out, in canonical form, each as
    written and with the aliases it may name replaced (aliases are known by
    their last name only, so two of one name must not hide the first)."""
    out = set()
    for source in sources:
        for found in EXPLICIT.findall(sc.code(source)):
            out.add(canonical(found))
            out.add(canonical(found, alias))
    return out


def instantiated_by(name, explicit):
    """True when a demangled member's class is one of the instantiations
    written out."""
    head = name.split("(")[0]
    klass = head.rsplit("::", 1)[0] if "::" in head else head
    return canonical(klass) in explicit


# A codec's member as the compiler names it: qor::json::Codec<...>::...
CODEC_SYMBOL = re.compile(r'4json5CodecI')
STD_WORDS = {"Codec", "vector", "optional", "map", "unordered_map", "set", "string", "pair", "variant", "array",
             "monostate", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
             "char", "bool", "int", "long", "unsigned", "double", "float", "const"}
_implicit = {}


def implicit_codec_words(batch, explicit):
    """The type names in the codecs a batch's object holds that no file
    writes out: what only an implicit instance in the batch defines."""
    if batch not in _implicit:
        weak = [s for s, kind in symbols(batch, "--defined-only").items()
                if kind in ("W", "V") and CODEC_SYMBOL.search(s)] if batch and os.path.exists(batch) else []
        words = set()
        for name in demangle(weak):
            head = name.split("(")[0]
            klass = canonical(head.rsplit("::", 1)[0])
            if klass not in explicit:
                words |= set(re.findall(r"[A-Za-z_]\w*", klass)) - STD_WORDS
        _implicit[batch] = words
    return _implicit[batch]


def names_an_implicit_codec(item, explicit):
    """A file at risk can lean only on a codec its batch instantiates
    implicitly, and only if it names the codec's type: the others need no
    compile of their own."""
    source, _, _, batch, _ = item
    named = sc.words(source)
    # A file that walks a record's fields reaches the codec of every field's
    # type without naming one.
    if "json_fields" in named:
        return True
    return not implicit_codec_words(batch, explicit).isdisjoint(named)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    items = [item for item in at_risk(build) if not args.only or any(s in item[0] for s in args.only)]
    explicit = written_out((source for sources, _, _ in sc.file_batches(build) for source in sources),
                           aliases(project_headers()))
    items = [item for item in items if names_an_implicit_codec(item, explicit)]
    if not items:
        print("0 of 0 files at risk link on their own")
        return 0
    with tempfile.TemporaryDirectory() as scratch:
        def compile_alone(numbered):
            number, (source, argv, directory, _, _) = numbered
            obj = os.path.join(scratch, f"{number}.o")
            run = subprocess.run(argv + ["-c", "-O0", "-g0", source, "-o", obj], cwd=directory,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            return obj if run.returncode == 0 else run.stderr
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            alone = list(pool.map(compile_alone, enumerate(items)))
            undefined = [[s for s in symbols(obj, "--undefined-only") if PROJECT_SYMBOL.search(s)]
                         if obj.endswith(".o") else [] for obj in alone]
            strong = strongly_defined(list(all_objects(build)), set().union(*map(set, undefined)), pool)
        failures = 0
        for (source, _, _, _, _), obj, wanted in zip(items, alone, undefined):
            if not obj.endswith(".o"):
                failures += 1
                print(f"does not compile on its own: {source}")
                for line in [l for l in obj.splitlines() if "error" in l][:3]:
                    print(f"    {line}")
                continue
            lacking = [s for s in wanted if s not in strong]
            names = [n for n in demangle(lacking) if "<" in n.split("(")[0] and not instantiated_by(n, explicit)]
            if names:
                failures += 1
                print(f"links only in its batch: {source}")
                for name in sorted(names)[:5]:
                    print(f"    needs {name}")
    print(f"{len(items) - failures} of {len(items)} files at risk link on their own")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
