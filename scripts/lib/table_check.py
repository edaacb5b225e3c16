#!/usr/bin/env python3
"""Fails when an engine file's SQL names a table of another subsystem.

Each subsystem owns its tables: only its own files read or write them, and
the others reach its rows through its functions or a typed interface. The
schema names every table, so it is the one file exempt. This check greps
the SQL text inside the string literals of every engine file; it does not
compile.

  table_check.py <core folder>

The tables are those a `CREATE TABLE` makes anywhere under src/. A table
belongs to the subsystem whose files insert its rows; one that only the
schema fills (by a trigger) belongs to the one subsystem that names it.
A file's subsystem is the folder it sits in: src/<sub>/, with
src/records/<sub>/, src/engine/modules/<sub>/ and include/qor/<sub>/ as
the same subsystem's; the rest of src/engine/ is the engine's.

SQL is written in upper case here, so a table counts as named after an
upper-case FROM, INTO, UPDATE, JOIN or TABLE: text such as "moved from
groups" in a message is not SQL.
"""
import os
import re
import sys

SCHEMA = os.path.join("src", "store", "migrations.cpp")
CREATE = re.compile(r"\bCREATE TABLE (?:IF NOT EXISTS )?(\w+)")
NAMED = re.compile(r"\b(FROM|INTO|UPDATE|JOIN|TABLE)\s+(\w+)")
INSERT = re.compile(r"\b(?:INSERT|REPLACE)\b(?:\s+OR\s+\w+)?\s+INTO\s+(\w+)")
SOURCE_ENDINGS = (".cpp", ".hpp", ".def")


def literals(text):
    """(line, text) of each string literal, comments and characters skipped."""
    out, i, n, line = [], 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_end = text.find("(", i + 2)
            delimiter = text[i + 2:open_end]
            close = text.find(")" + delimiter + '"', open_end)
            close = n if close < 0 else close
            out.append((line, text[open_end + 1:close]))
            end = min(n, close + len(delimiter) + 2)
            line += text.count("\n", i, end)
            i = end
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append((line, text[i + 1:j]))
            i = j + 1
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return out


def subsystem_of(rel):
    parts = rel.split(os.sep)
    if parts[0] == "include":
        return parts[2] if len(parts) > 3 else None
    parts = parts[1:]
    if len(parts) < 2:
        return None
    if parts[0] == "records":
        return parts[1] if len(parts) > 2 else "records"
    if parts[0] == "engine":
        return parts[2] if len(parts) > 3 and parts[1] == "modules" else "engine"
    return parts[0]


def read_files(core):
    files = {}
    for top in ("src", os.path.join("include", "qor")):
        for root, _, names in os.walk(os.path.join(core, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, core)] = literals(f.read())
    return files


def check(core):
    files = read_files(core)
    tables = set()
    for rel, found in files.items():
        if rel.startswith("src" + os.sep):
            for _, text in found:
                tables.update(CREATE.findall(text))

    writers, names = {}, {}
    for rel, found in files.items():
        if rel == SCHEMA:
            continue
        sub = subsystem_of(rel)
        for line, text in found:
            for table in INSERT.findall(text):
                if table in tables:
                    writers.setdefault(table, {}).setdefault(sub, rel)
            for match in NAMED.finditer(text):
                table = match.group(2)
                if table in tables:
                    names.setdefault(table, []).append((rel, line + text.count("\n", 0, match.start()), sub))

    problems, owners = [], {}
    for table in sorted(tables):
        subs = writers.get(table) or {}
        if len(subs) > 1:
            where = ", ".join(f"{s} ({rel})" for s, rel in sorted(subs.items()))
            problems.append(f"{table}: rows are inserted by more than one subsystem: {where}")
            continue
        if subs:
            owners[table] = next(iter(subs))
            continue
        readers = sorted({sub for _, _, sub in names.get(table, [])})
        if len(readers) > 1:
            problems.append(f"{table}: only the schema fills it, yet {', '.join(readers)} name it")
        elif readers:
            owners[table] = readers[0]

    for table, owner in sorted(owners.items()):
        for rel, line, sub in names.get(table, []):
            if sub != owner:
                problems.append(f"{rel}:{line}: names {table}, a table of {owner}: go through the functions or an "
                                f"interface of {owner}")
    return problems, len(files), len(tables)


def main():
    core = os.path.abspath(sys.argv[1])
    problems, count, tables = check(core)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} table ownership problems in {count} files", file=sys.stderr)
        return 1
    print(f"{tables} tables, each named only by its own subsystem in {count} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
