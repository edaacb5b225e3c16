#!/usr/bin/env python3
"""The file-by-file check's sifting, on small batches written to a temporary
folder: which later file of a batch it sends to the compiler, and which it
clears. A file it clears wrongly is one whose missing include reaches the
Release build; one it sends wrongly costs a compile in every test run."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standalone_check as check  # noqa: E402

HEADERS = {
    "helper.hpp": "#pragma once\nint helper(int value);\n",
    "pool_fwd.hpp": "#pragma once\nnamespace app {\nclass Pool;\n}\n",
    "pool.hpp": "#pragma once\nnamespace app {\nclass Pool {\n public:\n  int size() const;\n};\n}\n",
    # A template whose body calls what another header declares: only a
    # file that names the template compiles that call.
    "runner.hpp": textwrap.dedent("""\
        #pragma once
        namespace app {
        template <class T>
        auto run_twice(T value) {
          return go(value) + go(value);
        }
        }
        """),
    "go.hpp": "#pragma once\nnamespace app {\nint go(int value);\n}\n",
    # The same call in a destructor, compiled wherever the class is.
    "holder.hpp": textwrap.dedent("""\
        #pragma once
        namespace app {
        template <class T>
        struct Holder {
          T value;
          ~Holder() { go(value); }
        };
        }
        """),
    "cases.hpp": "#pragma once\nextern int cases;\nextern int x20;\n",
}

# (what the earlier file of the batch includes, the later file, whether the
# sifting must send the later file to the compiler)
CASES = [
    ("helper.hpp", '#include "helper.hpp"\nint twice() { return helper(2); }\n', False),
    ("helper.hpp", "int twice() { return helper(2); }\n", True),
    # A "//" inside a string is no comment: the call after it is still read.
    ("helper.hpp", 'const char* url = "a://b"; int n = helper(1);\n', True),
    # Nor does a "/*" inside a string hide what follows it.
    ("helper.hpp", 'const char* glob = "/*";\nint n = helper(1);\nconst char* end = "*/";\n', True),
    # Words only inside comments, strings and numbers lean on nothing.
    ("helper.hpp", '// helper(1)\nconst char* s = "helper";\nint n = 0x20;\n', False),
    ("cases.hpp", "int f() { struct { int a; } cases[] = {{1}}; return cases[0].a + 0x20; }\n", False),
    # A class the file's own includes only declare ahead, defined earlier in the batch.
    ("pool.hpp", '#include "pool_fwd.hpp"\nunsigned long bytes() { return sizeof(app::Pool); }\n', True),
    ("pool.hpp", '#include "pool.hpp"\nunsigned long bytes() { return sizeof(app::Pool); }\n', False),
    # A template's body calling what only the earlier file declares.
    ("go.hpp", '#include "runner.hpp"\nint four() { return app::run_twice(2); }\n', True),
    ("go.hpp", '#include "runner.hpp"\nint three() { return 3; }\n', False),
    ("go.hpp", '#include "runner.hpp"\n#include "go.hpp"\nint four() { return app::run_twice(2); }\n', False),
    ("go.hpp", '#include "holder.hpp"\nvoid keep() { app::Holder<int> held{1}; }\n', True),
]


class Sifting(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.folder.name)
        for name, text in HEADERS.items():
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        self.saved = check.PROJECT_FOLDERS
        check.PROJECT_FOLDERS = (self.root + os.sep,)

    def tearDown(self):
        # Each test writes into a folder of its own, so what the check
        # caches by path is never read again.
        check.PROJECT_FOLDERS = self.saved
        self.folder.cleanup()

    def sent(self, name, earlier_include, later, flags=()):
        """Whether the sifting sends `later`, second in a batch after a file
        that includes `earlier_include`, to the compiler."""
        earlier = os.path.join(self.root, f"earlier_{name}.cpp")
        source = os.path.join(self.root, f"later_{name}.cpp")
        with open(earlier, "w") as f:
            f.write(f'#include "{earlier_include}"\n')
        with open(source, "w") as f:
            f.write(later)
        batch = ([earlier, source], ["c++", "-std=c++20", *flags, "-I" + self.root], self.root)
        return [item[0] for item in check.suspects([batch])] == [source]

    def test_cases(self):
        for number, (earlier_include, later, sent) in enumerate(CASES):
            with self.subTest(case=number, later=later):
                self.assertEqual(self.sent(str(number), earlier_include, later), sent)

    def test_macro_defined_on_the_command_line_is_not_leaned_on(self):
        with open(os.path.join(self.root, "flag.hpp"), "w") as f:
            f.write("#pragma once\n#define SOURCE_DIR \"/src\"\n")
        for flags, sent in ((["-DSOURCE_DIR=\"/x\""], False), ([], True)):
            with self.subTest(flags=flags):
                self.assertEqual(self.sent(f"flags{len(flags)}", "flag.hpp", "const char* dir = SOURCE_DIR;\n", flags),
                                 sent)

    def test_tokens(self):
        code, with_literals = check.strip('a = "x//y" + u8R"d(q"/*)d"; /* c */ n = 1\'000ULL + 0x1F; // t\n')
        self.assertEqual(check.WORD.findall(code), ["a", "n"])
        self.assertIn('"x//y"', with_literals)
        self.assertIn('u8R"d(q"/*)d"', with_literals)
        self.assertNotIn("/* c */", with_literals)


if __name__ == "__main__":
    unittest.main()
