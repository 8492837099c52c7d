#!/usr/bin/env python3
"""Keeps `make run`'s set-up to what the programs need.

- The run group of tools/install-packages.sh holds no package of the test,
  bench or fuzz groups, and no test framework, benchmark library or game
  data package.
- `make run` (with every goal it depends on) asks install-packages.sh for
  the run group alone.
- README.md's Quick start names every package of the run group.

Usage: check-run-packages.py [--root FOLDER]   (prints each fault; exit 1 on any)
"""
import argparse
import os
import re
import subprocess
import sys

# Packages that only tests or benchmarks use, whichever group they are in.
TEST_OR_BENCH_NAME = re.compile(r"^(libgtest|libgmock|googletest|google-mock|libbenchmark)|-data$")


def group(root, name):
    script = os.path.join(root, "tools", "install-packages.sh")
    out = subprocess.run(["bash", script, "--list", name], capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line]


def make_rules(root):
    """Maps each Makefile target to (prerequisites, recipe lines)."""
    rules = {}
    current = None
    text = open(os.path.join(root, "Makefile"), encoding="utf-8").read().replace("\\\n", " ")
    for line in text.splitlines():
        if line.startswith("\t") and current:
            rules[current][1].append(line.strip())
            continue
        match = re.match(r"^([A-Za-z0-9_.-]+)\s*:(?!=)(.*)$", line)
        current = match.group(1) if match else None
        if current:
            rules[current] = (match.group(2).split(), [])
    return rules


def install_groups(rules, target, seen=None):
    """The groups each install-packages.sh call of `target` and of the goals
    it depends on asks for."""
    seen = set() if seen is None else seen
    if target in seen or target not in rules:
        return []
    seen.add(target)
    prerequisites, recipe = rules[target]
    calls = []
    for prerequisite in prerequisites:
        calls += install_groups(rules, prerequisite, seen)
    for line in recipe:
        match = re.search(r"tools/install-packages\.sh([^;&|]*)", line)
        if match:
            calls.append(match.group(1).split())
    return calls


def quick_start(root):
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    section = re.search(r"^## Quick start\n(.*?)(?=^## )", text, re.M | re.S)
    return section.group(1) if section else ""


def check(root):
    faults = []
    run = group(root, "run")
    if not run:
        faults.append("the run group is empty")
    others = {}
    for name in ("test", "bench", "fuzz"):
        for package in group(root, name):
            others.setdefault(package, name)
    for package in run:
        if package in others:
            faults.append("%s is in the run group and in the %s group" % (package, others[package]))
        if TEST_OR_BENCH_NAME.search(package):
            faults.append("%s in the run group is a test, benchmark or game data package" % package)

    calls = install_groups(make_rules(root), "run")
    if not calls:
        faults.append("make run installs nothing through tools/install-packages.sh")
    for call in calls:
        if call != ["run"]:
            faults.append("make run asks install-packages.sh for %s, not the run group alone" %
                          (" ".join(call) or "every group"))

    section = quick_start(root)
    for package in run:
        if not re.search(r"(?<![\w.+-])%s(?![\w.+-])" % re.escape(package), section):
            faults.append("README.md's Quick start does not name %s, which make run installs" % package)
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    faults = check(os.path.abspath(parser.parse_args().root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
