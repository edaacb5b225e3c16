#!/usr/bin/env python3
"""Fails when an engine file includes a header of a layer above its own.

The layer check programs catch a call into a higher layer at link time, but
not an include whose use is inline (a template, a struct, an inline
function): such a file still links, yet the layer now depends on what sits
above it. This check reads the layer table the configure step wrote (each
layer, the layers it links, and its sources) and holds the quoted includes
of every engine source against it. It greps, it does not compile.

  include_check.py <layer table> <core folder>

A header belongs to the layer that compiles the source of its name in its
area (qor/<area>/x.hpp and src/<area>/x.hpp go with src/<area>/x.cpp, and
with src/records/<area>/x.cpp or src/engine/modules/<area>/x.cpp). A
header without such a source (records, templates, interfaces) belongs to
its area's own layer, qor_<area>, so that a lower layer cannot lean on an
inline use of it; in an area without a layer of its name it is read as
part of each file that includes it: its own includes count as that file's.
A file may include headers of its own layer and of every layer its layer
links, directly or through others; the top layer (the engine) may include
any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_table(path):
    layers, sources, top = {}, {}, set()
    with open(path) as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "layer":
                name, *links = rest.split(" ")
                layers[name] = set(links)
            elif kind == "top":
                top.add(rest)
            elif kind == "source":
                name, _, file = rest.partition(" ")
                sources[os.path.normpath(file)] = name
    return layers, sources, top


def reach(layers):
    """Every layer each layer may use: itself and what it links, through others."""
    out = {}
    for name in layers:
        seen, todo = {name}, [name]
        while todo:
            for lower in layers.get(todo.pop(), ()):
                if lower in layers and lower not in seen:
                    seen.add(lower)
                    todo.append(lower)
        out[name] = seen
    return out


def main():
    table, core = sys.argv[1], os.path.abspath(sys.argv[2])
    layers, sources, top = read_table(table)
    allowed = reach(layers)
    src, include = os.path.join(core, "src"), os.path.join(core, "include")

    # A file's area is the innermost folder on its path that names an area
    # of include/qor/: src/records/inventory/host.cpp and
    # src/engine/modules/inventory/tree_methods.cpp are the inventory's,
    # beside qor/inventory/*.hpp, and src/engine/core.cpp the engine's.
    areas = set(os.listdir(os.path.join(include, "qor")))

    def area_of(rel):
        folders = rel.split(os.sep)[:-1]
        for folder in reversed(folders):
            if folder in areas:
                return folder
        return folders[0] if folders else None

    # The layer of a source by its area and name, for the headers beside it.
    by_stem = {}
    for file, layer in sources.items():
        rel = os.path.relpath(file, src)
        by_stem.setdefault((area_of(rel), os.path.splitext(os.path.basename(rel))[0]), set()).add(layer)

    def layer_of(path):
        """The layer of a source, of the header beside a source of its name,
        or of a header without one: its area's own layer where there is one."""
        if path in sources:
            return sources[path]
        if path.startswith(include + os.sep):
            parts = os.path.relpath(path, include).split(os.sep)
            if parts[0] != "qor" or len(parts) < 3:
                return None
            area = parts[1]
        elif path.startswith(src + os.sep):
            area = area_of(os.path.relpath(path, src))
        else:
            return None
        named = by_stem.get((area, os.path.splitext(os.path.basename(path))[0]))
        if named and len(named) == 1:
            return next(iter(named))
        own = "qor_" + area
        return own if own in layers else None

    def resolve(name, here):
        for root in (os.path.dirname(here), include, src):
            candidate = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(candidate):
                return candidate
        return None

    includes_of = {}

    def includes(path):
        if path not in includes_of:
            with open(path, errors="replace") as f:
                found = [(name, resolve(name, path)) for name in INCLUDE.findall(f.read())]
            includes_of[path] = [(name, target) for name, target in found if target is not None]
        return includes_of[path]

    failures = []
    for file, layer in sorted(sources.items()):
        if layer in top:
            continue
        # Headers of no source of their own in an area without a layer of its
        # name are read as part of the file that includes them.
        seen, todo = {file}, [(file, file)]
        while todo:
            path, via = todo.pop()
            for name, target in includes(path):
                if target in seen:
                    continue
                seen.add(target)
                theirs = layer_of(target)
                if theirs is None:
                    todo.append((target, via if path == file else path))
                elif theirs not in allowed.get(layer, {layer}):
                    where = "" if path == file else f" through {os.path.relpath(path, core)}"
                    failures.append(f"{os.path.relpath(file, core)} ({layer}) includes {name} ({theirs}){where}, "
                                    f"a layer {layer} does not link")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} includes reach a layer above their file's")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
