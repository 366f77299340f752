#!/usr/bin/env python3
"""Checks that the run command's package list is complete.

Configures and builds the run command's targets, then collects every file
from outside the checkout that the build used: the headers each object
included (Ninja's dependency log), the compilers, tools, libraries and
other files the build rules name (build.ninja), and the libraries, package
configurations and programs CMake found (CMakeCache.txt). Each file is
mapped to the installed Debian package that owns it (dpkg's file lists).
That package must be on the run list, be pulled in by it (its dependencies,
recursively, as apt installs them), or have priority "required" (every
Debian 12 system has those). Otherwise the check names the package with
the files that needed it and fails.

What the build finds without needing it (ccache) is left out.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_TARGETS = ["Tarvik_32", "vci_sim", "vci_probe", "Korvane"]
# Found and used when present, never needed.
OPTIONAL_PROGRAMS = {"ccache"}


def read_list(path):
    packages = set()
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if line:
                packages.add(line.split()[0])
    return packages


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build(build_dir, cmake_args):
    run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DTARVIK_TESTS=OFF", "-DTARVIK_BENCH=OFF"]
        + cmake_args, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target"] + RUN_TARGETS)


def outside(path, build_dir):
    return (os.path.isabs(path) and path != ROOT and not path.startswith(ROOT + "/") and not path.startswith(build_dir + "/")
            and not path.startswith("/tmp/") and os.path.exists(path))


def used_files(build_dir):
    """Files outside the checkout that the build used, each with where it was seen."""
    used = {}
    deps = run(["ninja", "-C", build_dir, "-t", "deps"], stdout=subprocess.PIPE).stdout
    for line in deps.splitlines():
        if line.startswith(" "):
            path = os.path.normpath(line.strip())
            if outside(path, build_dir):
                used.setdefault(path, "included by the build")
    with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8") as rules:
        for path in re.findall(r"(?<![\w./-])(/(?:usr|lib|etc|opt)/[^\s\"';:$|]+)", rules.read()):
            path = os.path.normpath(path)
            if outside(path, build_dir) and os.path.isfile(path):
                used.setdefault(path, "named by a build rule")
    # What configuring needed: package configurations, pkg-config's libraries and the programs CMake found.
    # Libraries and headers that CMake's modules only probe for count when the build used them (above).
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(r"([A-Za-z_][^:=]*):(FILEPATH|PATH)=(/.*)$", line.rstrip("\n"))
            if not match:
                continue
            name, path = match.group(1), os.path.normpath(match.group(3))
            needed = (name.endswith("_DIR") or name.startswith("pkgcfg_lib_")
                      or (os.path.isfile(path) and os.access(path, os.X_OK) and not path.endswith(".so")))
            if needed and outside(path, build_dir):
                used.setdefault(path, "found by CMake (" + name + ")")
    return {path: why for path, why in used.items() if os.path.basename(os.path.realpath(path)) not in OPTIONAL_PROGRAMS}


def file_owners():
    owners = {}
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if not name.endswith(".list"):
            continue
        package = name[: -len(".list")].split(":", 1)[0]
        with open(os.path.join(info, name), encoding="utf-8", errors="surrogateescape") as files:
            for path in files:
                owners.setdefault(path.rstrip("\n"), set()).add(package)
    return owners


def owners_of(path, owners):
    """The packages owning a path, also through links and the merged /usr."""
    candidates = [path, os.path.realpath(path)]
    for candidate in list(candidates):
        if candidate.startswith("/usr/"):
            candidates.append(candidate[len("/usr"):])
        else:
            candidates.append("/usr" + candidate)
    for candidate in candidates:
        if candidate in owners:
            return owners[candidate]
    return set()


def allowed_packages(run_list):
    reached = set()
    tree = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                "--no-breaks", "--no-replaces", "--no-enhances"] + sorted(run_list),
               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    for line in tree.splitlines():
        if line and not line[0].isspace():
            reached.add(line.strip().strip("<>").split(":", 1)[0])
    status = run(["dpkg-query", "-W", "-f=${Package}\t${Priority}\n"], stdout=subprocess.PIPE).stdout
    required = {line.split("\t")[0] for line in status.splitlines() if line.endswith("\trequired")}
    return reached | required | run_list


def main():
    parser = argparse.ArgumentParser(description="Checks that the run command's package list names every Debian "
                                     "package its build uses.")
    parser.add_argument("--list", default=os.path.join(ROOT, "scripts", "packages", "run.txt"),
                        help="the package list to check (default: scripts/packages/run.txt)")
    parser.add_argument("--build", default=os.path.join(os.environ.get("TARVIK_BUILD_DIR", ROOT + "/build"),
                                                        "run-check"),
                        help="the build folder (default: build/run-check)")
    parser.add_argument("cmake_args", nargs="*", help="further CMake arguments (after --)")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)
    run_list = read_list(args.list)

    try:
        build(build_dir, args.cmake_args)
    except subprocess.CalledProcessError:
        print("run_packages_check: the run build failed (its messages are above)", file=sys.stderr)
        return 1
    used = used_files(build_dir)
    owners = file_owners()
    allowed = allowed_packages(run_list)

    missing = {}
    unowned = []
    for path, why in sorted(used.items()):
        packages = owners_of(path, owners)
        if not packages:
            if not os.path.isdir(path):
                unowned.append(f"{path} ({why})")
            continue
        # A folder (or a diverted file) belongs to several packages; any one that the run list brings will do.
        if packages & allowed:
            continue
        for package in sorted(packages):
            missing.setdefault(package, []).append(f"{path} ({why})")

    for package, paths in sorted(missing.items()):
        print(f"run_packages_check: the run build uses package {package}, which {args.list} does not bring in:",
              file=sys.stderr)
        for path in paths[:5]:
            print(f"  {path}", file=sys.stderr)
        if len(paths) > 5:
            print(f"  and {len(paths) - 5} more files", file=sys.stderr)
    for path in unowned:
        print(f"run_packages_check: the run build uses {path}, which no Debian package owns", file=sys.stderr)
    if missing or unowned:
        return 1
    print(f"run_packages_check: the {len(used)} files from outside the checkout that the run build used come from "
          f"packages that {os.path.relpath(args.list, ROOT)} brings in")
    return 0


if __name__ == "__main__":
    sys.exit(main())
