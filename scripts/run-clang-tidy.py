#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) over the program sources of a build.

Usage: run-clang-tidy.py BUILD_DIR

BUILD_DIR holds compile_commands.json (every preset's build writes one). Only the sources of
src/ and capture/ are checked, as that build compiles them. A clean verdict is remembered in
~/.cache/velmora/tidy under a hash of what clang-tidy would see (the preprocessed source, the
compile command, the configuration and clang-tidy's version), with the checkout's and the build's
own folders taken out, so a file is checked again only when something it is made of changed, in
this clone or a fresh one: the whole tree takes minutes, an unchanged one seconds.
"""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import shlex
import subprocess
import sys

TIDY = "clang-tidy"
# clang-tidy compiles with clang what the build compiles with GCC: the warnings only GCC knows
# must not stop it, and Boost 1.74 finds clang's coroutines only when told they are there.
EXTRA_ARGS = ["--extra-arg=-Wno-unknown-warning-option", "--extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1"]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    root = pathlib.Path(__file__).resolve().parent.parent
    commands = json.loads((build / "compile_commands.json").read_text())
    sources = [root / "src", root / "capture"]
    entries = [e for e in commands
               if any(pathlib.Path(e["file"]).resolve().is_relative_to(s) for s in sources)]
    if not entries:
        print(f"run-clang-tidy: no program sources in {build}/compile_commands.json", file=sys.stderr)
        return 1
    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "velmora" / "tidy"
    cache.mkdir(parents=True, exist_ok=True)
    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    config = (root / ".clang-tidy").read_text()

    def check(entry: dict) -> tuple[str, bool, str]:
        source = entry["file"]
        words = entry.get("arguments") or shlex.split(entry["command"])
        # The compile command without its output, as a preprocessor run: what the file is made of.
        preprocess = list(words)
        if "-o" in preprocess:
            at = preprocess.index("-o")
            del preprocess[at:at + 2]
        preprocess = [w for w in preprocess if w != "-c"] + ["-E", "-P", "-o", "-"]
        if pathlib.Path(preprocess[0]).name == "ccache":
            preprocess = preprocess[1:]
        made_of = subprocess.run(preprocess, cwd=entry["directory"], capture_output=True, check=False)
        key = hashlib.sha256()
        for part in (version.encode(), config.encode(), " ".join(words).encode(), made_of.stdout):
            # The build first: it lies inside the checkout.
            part = part.replace(bytes(build), b"<build>").replace(bytes(root), b"<checkout>")
            key.update(part)
            key.update(b"\0")
        verdict = cache / key.hexdigest()
        if made_of.returncode == 0 and verdict.exists():
            return source, True, ""
        run = subprocess.run([TIDY, "-p", str(build), "--quiet", *EXTRA_ARGS, source],
                             capture_output=True, text=True, check=False)
        clean = run.returncode == 0
        if clean and made_of.returncode == 0:
            verdict.touch()
        return source, clean, run.stdout + run.stderr

    failed = 0
    workers = max(1, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for source, clean, report in pool.map(check, entries):
            if not clean:
                failed += 1
                print(f"== {os.path.relpath(source, root)}\n{report}", flush=True)
    print(f"run-clang-tidy: {len(entries) - failed} of {len(entries)} sources clean")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
