"""The README's command reference cannot drift from the command table: every command of
renderlib/command/command_set.tsv is listed once, with its id, client name and its
arguments' wire types in wire order."""

import re

from conftest import REPO


def tsv_rows():
    rows = []
    for line in (REPO / "renderlib" / "command" / "command_set.tsv").read_text(encoding="utf-8").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        ident, _cls, name, _exported, args = line.split("\t")
        rows.append((int(ident), name, "" if args == "-" else args))
    return rows


def readme_rows():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text.split("## Command reference", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        m = re.match(r"\| (\d+) \| `([A-Z_]+)` \| (.*?) \| (.*) \|$", line)
        if not m:
            continue
        args = m.group(3)
        letters = "" if args == "none" else "".join(re.findall(r"`([ifs])`", args))
        if args != "none":
            # Every argument is named and typed: as many commas as types, less one.
            assert args.count(",") == len(letters) - 1, line
        assert m.group(4).strip(), f"no meaning for {m.group(2)}"
        rows.append((int(m.group(1)), m.group(2), letters))
    return rows


def test_command_reference_matches_the_command_table():
    expected = tsv_rows()
    assert len(expected) == 37
    assert readme_rows() == expected


def test_walkthrough_names_the_real_tools_and_options():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    walk = text.split("## First picture", 1)[1].split("\n## ", 1)[0]
    # The steps tests/python/test_first_picture.py follows.
    for step in ("make_sample_volume cells.ome.tif", "brightfold --server", "export_python_script cells.ome.tif cells.py",
                 "-m brightfoldclient cells.py"):
        assert step in walk
