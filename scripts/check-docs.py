#!/usr/bin/env python3
"""Runs the examples of the documentation as they are written.

Every fenced block marked `console` in README.md, docs/*.md and
server/README.md is a transcript: each line that starts with "$ " is a
command, run with bash from the project's root, and the lines after it, up
to the next command or the end of the block, are what it must print on
standard output. A line that is just "..." stands for any number of lines.
In every document the first block of commands (marked `console`, `sh` or
`bash`) must be such a transcript, so that at least its first example is
run.

The demo's transcript in docs/design.md (the unmarked blocks of its section
"One exchange, step by step") is checked against what `scripts/demo.sh`
prints: the blocks in order, any lines between them, a line "..." (however
indented) for any lines, and a line ending in " ..." for any line that
begins with what stands before it.

The C example of server/README.md (its block marked `c`) is compiled
against the server library's headers, as the body of a function that is
handed the request's headers `in[0..n)`, so that the calls it shows exist
with the types it gives them. The resend code of docs/host-contract.md
(its block marked `cpp` that calls CompressRequestHeaders) is compiled
against the contract headers, with the host's own types it uses declared
before it.

Usage: scripts/check-docs.py [FILE ...]
  (default: README.md docs/*.md server/README.md, the demo, the C example
  and the resend code)
Exit status 0 when every transcript holds, 1 otherwise.
"""

import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^```(\w*)\s*$")


def blocks(text):
    """Yields (language, first line number, lines) for each fenced block."""
    lang, start, body = None, 0, []
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if lang is None and match:
            lang, start, body = match.group(1), number + 1, []
        elif lang is not None and line.startswith("```"):
            yield lang, start, body
            lang = None
        elif lang is not None:
            body.append(line)


def transcript(lines):
    """Splits a console block into (command, expected output lines)."""
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
    return steps


def same_line(expected, actual, prefixes):
    if prefixes and expected.endswith(" ..."):
        return actual.startswith(expected[:-3])
    return actual == expected


def matches(expected, actual, prefixes=False):
    """True when `actual` is `expected` with each "..." line standing for
    any run of lines (and, with `prefixes`, each line ending in " ..." for
    any line that begins with the rest)."""
    if not expected:
        return not actual
    if expected[0].strip() == "..." and (prefixes or expected[0] == "..."):
        return any(matches(expected[1:], actual[i:], prefixes)
                   for i in range(len(actual) + 1))
    return bool(actual) and same_line(expected[0], actual[0], prefixes) and \
        matches(expected[1:], actual[1:], prefixes)


DEMO_PAGE = os.path.join("docs", "design.md")
DEMO_SECTION = "## One exchange, step by step"


def check_demo():
    """The demo's transcript in docs/design.md against scripts/demo.sh."""
    text = open(os.path.join(ROOT, DEMO_PAGE), encoding="utf-8").read()
    start = text.find(DEMO_SECTION)
    if start < 0:
        return [f"{DEMO_PAGE}: no section \"{DEMO_SECTION[3:]}\""]
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    expected = ["..."]
    for lang, _, body in blocks(section):
        if lang == "":
            expected += body + ["..."]
    run = subprocess.run(["scripts/demo.sh"], cwd=ROOT, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    actual = run.stdout.rstrip("\n").split("\n") if run.stdout else []
    print(f"docs: {DEMO_PAGE}: `scripts/demo.sh`")
    if run.returncode != 0:
        return [f"{DEMO_PAGE}: `scripts/demo.sh` exited {run.returncode}:\n"
                + run.stderr]
    if len(expected) == 1 or not matches(expected, actual, prefixes=True):
        return [f"{DEMO_PAGE}: `scripts/demo.sh` printed something else.\n"
                "--- the document says\n" + "\n".join(expected) +
                "\n--- it printed\n" + "\n".join(actual)]
    return []


def check_file(path):
    failures = []
    text = open(path, encoding="utf-8").read()
    found = list(blocks(text))
    commands = [b for b in found if b[0] in ("console", "sh", "bash")]
    if commands and commands[0][0] != "console":
        failures.append(f"{path}:{commands[0][1]}: the first example is not "
                        "a console transcript, so nothing runs it")
    for lang, start, body in found:
        if lang != "console":
            continue
        for command, expected in transcript(body):
            run = subprocess.run(["bash", "-c", command], cwd=ROOT,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            actual = run.stdout.rstrip("\n").split("\n") if run.stdout else []
            while expected and expected[-1] == "":
                expected = expected[:-1]
            if run.returncode != 0 and not expected:
                failures.append(f"{path}:{start}: `{command}` exited "
                                f"{run.returncode}:\n{run.stderr}")
            elif not matches(expected, actual):
                failures.append(
                    f"{path}:{start}: `{command}` printed something else.\n"
                    "--- the document says\n" + "\n".join(expected) +
                    "\n--- it printed\n" + "\n".join(actual) +
                    ("\n--- standard error\n" + run.stderr if run.stderr
                     else ""))
            print(f"docs: {os.path.relpath(path, ROOT)}: `{command}`")
    return failures


C_EXAMPLE_PAGE = os.path.join("server", "README.md")


def check_c_example():
    """server/README.md's C example, compiled against server/include."""
    text = open(os.path.join(ROOT, C_EXAMPLE_PAGE), encoding="utf-8").read()
    found = [(start, body) for lang, start, body in blocks(text) if lang == "c"]
    if not found:
        return [f"{C_EXAMPLE_PAGE}: no C example"]
    start, body = found[0]
    includes = [line for line in body if line.startswith("#include")]
    statements = [line for line in body if not line.startswith("#include")]
    source = "\n".join(includes + [
        "#include <stddef.h>",
        "void example(const tambex_server_header *in, size_t n) {"] +
        statements + ["}", ""])
    compiler = os.environ.get("CC", "cc")
    run = subprocess.run(
        [compiler, "-fsyntax-only", "-std=c99", "-Wall", "-Wextra", "-Werror",
         "-Wno-unused-variable", "-Wno-unused-but-set-variable",
         "-I", os.path.join(ROOT, "server", "include"), "-x", "c", "-"],
        input=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    print(f"docs: {C_EXAMPLE_PAGE}: `the C example, compiled`")
    if run.returncode != 0:
        return [f"{C_EXAMPLE_PAGE}:{start}: the C example does not compile:\n"
                + run.stderr]
    return []


CPP_EXAMPLE_PAGE = os.path.join("docs", "host-contract.md")
# The host's own types, as the host contract's resend code uses them: only
# what the plug-in's headers do not declare.
CPP_PRELUDE = """
#include <string>
#include "net/tambex/i_tambex_manager.h"
namespace net {
class HttpRequestHeaders {};
class HttpResponseHeaders {};
class ClientSocket {};
}  // namespace net
struct AppRequest {
  std::string method, target, body;
  net::HttpRequestHeaders headers;
};
struct Answer {
  bool ok;
  std::string error;
  int code;
  bool closes_connection;
  net::HttpResponseHeaders headers;
};
struct Connection {
  net::ClientSocket* socket();
  Answer Exchange(const std::string& method, const std::string& target,
                  const net::HttpRequestHeaders& headers,
                  const std::string& body);
  void Reconnect();
};
struct Result {
  static Result Failed(const std::string& why);
  static Result Delivered(const Answer& answer);
};
"""


def check_cpp_example():
    """The host contract's resend code, compiled against host/include."""
    text = open(os.path.join(ROOT, CPP_EXAMPLE_PAGE), encoding="utf-8").read()
    found = [(start, body) for lang, start, body in blocks(text)
             if lang == "cpp" and any("CompressRequestHeaders" in line
                                      for line in body)]
    if not found:
        return [f"{CPP_EXAMPLE_PAGE}: no resend code"]
    start, body = found[0]
    compiler = os.environ.get("CXX", "c++")
    run = subprocess.run(
        [compiler, "-fsyntax-only", "-std=c++17", "-Wall", "-Wextra",
         "-Werror", "-I", os.path.join(ROOT, "host", "include"),
         "-x", "c++", "-"],
        input=CPP_PRELUDE + "\n".join(body) + "\n", stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    print(f"docs: {CPP_EXAMPLE_PAGE}: `the resend code, compiled`")
    if run.returncode != 0:
        return [f"{CPP_EXAMPLE_PAGE}:{start}: the resend code does not "
                "compile:\n" + run.stderr]
    return []


def main(argv):
    paths = argv[1:] or [os.path.join(ROOT, "README.md")] + sorted(
        glob.glob(os.path.join(ROOT, "docs", "*.md"))) + [
            os.path.join(ROOT, "server", "README.md")]
    failures = []
    for path in paths:
        failures += check_file(path)
    if not argv[1:]:
        failures += check_demo()
        failures += check_c_example()
        failures += check_cpp_example()
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"docs: {len(failures)} example(s) differ from the documents"
          if failures else "docs: every example printed what the documents say")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
