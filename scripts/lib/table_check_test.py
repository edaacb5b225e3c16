#!/usr/bin/env python3
"""The table check on small engine trees made in a temporary folder: each
case writes a few files beside a schema of two tables and says which
problems the check reports."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table_check  # noqa: E402

SCHEMA = 'const char* k = R"sql(\nCREATE TABLE hosts (id TEXT);\nCREATE TABLE IF NOT EXISTS update_states (host_id TEXT);\n)sql";\n'
HOST_ROWS = 'void add() { run(db, "INSERT INTO hosts (id) VALUES (?1)"); run(db, "SELECT id FROM hosts"); }\n'
STATE_ROWS = 'void put() { run(db, "INSERT OR REPLACE INTO update_states (host_id) VALUES (?1)"); }\n'
BASE = {"src/store/migrations.cpp": SCHEMA, "src/inventory/tree_rows.cpp": HOST_ROWS,
        "src/updates/update_rows.cpp": STATE_ROWS}

# (name, files added to BASE, the problems' starts)
CASES = [
    ("each subsystem names only its own tables", {}, []),
    ("a read of another's table", {"src/fleet/fleet_targets.cpp": 'q(db, "SELECT host_id FROM update_states");\n'},
     ["src/fleet/fleet_targets.cpp:1: names update_states, a table of updates"]),
    ("a write of another's table, several lines down a raw string",
     {"src/store/profile_rows.cpp": '\n\nconst char* k = R"(\nDELETE x;\nUPDATE hosts SET p=NULL)";\n'},
     ["src/store/profile_rows.cpp:5: names hosts, a table of inventory"]),
    ("the text split over literals still names it",
     {"src/sync/sync_rows.cpp": 'q("SELECT count(*) " + where + " FROM hosts WHERE id=?1");\n'},
     ["src/sync/sync_rows.cpp:1: names hosts, a table of inventory"]),
    ("the subsystem's records, module and headers are its own",
     {"src/engine/modules/updates/update_methods.cpp": 'q("SELECT data FROM update_states");\n',
      "src/records/updates/update_records.cpp": 'q("DELETE FROM update_states");\n',
      "include/qor/updates/update_rows.hpp": 'inline auto k = "SELECT 1 FROM update_states";\n'}, []),
    ("the engine's own files are not the updates'",
     {"src/engine/core.cpp": 'q("SELECT data FROM update_states");\n'},
     ["src/engine/core.cpp:1: names update_states, a table of updates"]),
    ("comments, characters and messages in lower case are no SQL",
     {"src/fleet/fleet_run.cpp": '// SELECT host_id FROM update_states\n/* UPDATE hosts */ char c = \'"\';\n'
                                 'auto m = "moved from hosts into update_states";\n'}, []),
    ("rows inserted by two subsystems have no one owner",
     {"src/fleet/fleet_rows.cpp": 'q("INSERT INTO update_states (host_id) VALUES (?1)");\n'},
     ["update_states: rows are inserted by more than one subsystem"]),
    ("a table only the schema fills belongs to the one subsystem naming it",
     {"src/store/migrations.cpp": SCHEMA.replace(")sql", "CREATE TABLE links (a TEXT);\n)sql"),
      "src/activity/activity_rows.cpp": 'q("SELECT a FROM links");\n'}, []),
    ("and two that name it are refused",
     {"src/store/migrations.cpp": SCHEMA.replace(")sql", "CREATE TABLE links (a TEXT);\n)sql"),
      "src/activity/activity_rows.cpp": 'q("SELECT a FROM links");\n', "src/fleet/x.cpp": 'q("SELECT a FROM links");\n'},
     ["links: only the schema fills it, yet activity, fleet name it"]),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as core:
        for rel, text in {**BASE, **files}.items():
            path = os.path.join(core, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        problems, _, _ = table_check.check(core)
        return problems


class TableCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                problems = run_case(files)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, start in zip(problems, expected):
                    self.assertTrue(problem.startswith(start), (problem, start))


if __name__ == "__main__":
    unittest.main()
