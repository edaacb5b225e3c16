#!/usr/bin/env python3
"""The link check on a tiny unity build made in a temporary folder: a file
that reads an enumeration through a codec whose members only a batch-mate's
header defines links only in its batch; an instantiation written out, or
the definitions included by the file itself, make it link alone."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

HEADERS = {
    "qor/json/codec.hpp": textwrap.dedent("""\
        #pragma once
        namespace qor::json {
        template <class T>
        struct Codec {
          static int read(T& out);
        };
        template <class T>
        int from_text(T& out) { return Codec<T>::read(out); }
        }
        """),
    "qor/json/record_impl.hpp": textwrap.dedent("""\
        #pragma once
        #include "qor/json/codec.hpp"
        namespace qor::json {
        template <class T>
        int Codec<T>::read(T& out) { out = T{}; return 1; }
        }
        """),
}

ROLE = '#pragma once\n#include "qor/json/codec.hpp"\nnamespace qor {\nenum class Role { User, Admin };\n}\n'
ROLE_EXTERN = ROLE + "extern template struct qor::json::Codec<qor::Role>;\n"
RECORDS = '#include "qor/json/record_impl.hpp"\n#include "qor/role.hpp"\nint records() { int n = 0; return qor::json::Codec<int>::read(n); }\n'
WRITTEN_OUT = RECORDS + "template struct qor::json::Codec<qor::Role>;\n"
USER = '#include "qor/role.hpp"\nint user() { qor::Role role; return qor::json::from_text(role); }\n'
USER_WITH_DEFINITIONS = '#include "qor/json/record_impl.hpp"\n' + USER
# A file that walks a record's fields reaches their codecs without naming
# their types, and leans on whatever batch instantiates them.
WALKER = ('#include "qor/role.hpp"\nstruct Walked { static int json_fields(); };\n'
          'int walk() { qor::Role role; return qor::json::from_text(role) + Walked::json_fields(); }\n')
OTHER = 'int other() { return 0; }\n'

# (role header, the batch's first file, its second, the output's last line)
CASES = [
    (ROLE, RECORDS, USER, "0 of 1 files at risk link on their own"),
    # The definitions reach a file that stands before them too: a template
    # is instantiated once the whole batch has been read.
    (ROLE, USER, RECORDS, "0 of 1 files at risk link on their own"),
    # Written out, the codec is no implicit instance of the batch: nothing
    # needs a compile of its own.
    (ROLE_EXTERN, WRITTEN_OUT, USER, "0 of 0 files at risk link on their own"),
    (ROLE, RECORDS, USER_WITH_DEFINITIONS, "0 of 0 files at risk link on their own"),
    (ROLE, WALKER, OTHER, "0 of 1 files at risk link on their own"),
]


def run_check(role, first, second):
    with tempfile.TemporaryDirectory() as top:
        include = os.path.join(top, "include")
        for name, text in {**HEADERS, "qor/role.hpp": role}.items():
            os.makedirs(os.path.dirname(os.path.join(include, name)), exist_ok=True)
            with open(os.path.join(include, name), "w") as f:
                f.write(text)
        sources = []
        for name, text in (("first.cpp", first), ("second.cpp", second)):
            sources.append(os.path.join(top, name))
            with open(sources[-1], "w") as f:
                f.write(text)
        build = os.path.join(top, "build")
        unity_dir = os.path.join(build, "CMakeFiles", "t.dir", "Unity")
        os.makedirs(unity_dir)
        unity = os.path.join(unity_dir, "unity_0_cxx.cxx")
        with open(unity, "w") as f:
            f.write("".join(f'#include "{source}"\n' for source in sources))
        obj = os.path.join(unity_dir, "unity_0_cxx.cxx.o")
        command = f"c++ -std=c++20 -I{include} -o {obj} -c {unity}"
        subprocess.run(command.split(), check=True, cwd=build)
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump([{"directory": build, "command": command, "file": unity}], f)
        run = subprocess.run([sys.executable, os.path.join(HERE, "link_check.py"), build, "--jobs", "2"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return run.returncode, run.stdout


class LinkCheckTest(unittest.TestCase):
    def test_cases(self):
        for role, first, second, summary in CASES:
            with self.subTest(summary=summary, second=second):
                status, output = run_check(role, first, second)
                self.assertEqual(output.strip().splitlines()[-1], summary, output)
                leaning = summary.startswith("0 of 1")
                self.assertEqual(status != 0, leaning, output)
                if leaning:
                    self.assertIn("links only in its batch:", output)
                    self.assertIn("qor::json::Codec<qor::Role>::read", output)


if __name__ == "__main__":
    unittest.main()
