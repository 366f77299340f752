#!/usr/bin/env python3
"""Checks the links of the documentation: README.md, docs/**/*.md and the
README.md of every room (build trees, which hold a CMakeCache.txt, aside).

Every relative Markdown link (inline, image or reference definition) must name
a file or folder that exists, and its #anchor a heading of the Markdown file it
points into (GitHub's heading slugs, with -1, -2, ... for repeats). Every
backticked repository path (`driver/api/exports.map`, `tools/probe/`) whose
first folder is one of the checkout's top-level folders must exist too.
Text in code blocks is not read for links. Prints file:line and the broken
link for each one found and exits with 1; 0 when all hold.

  scripts/check_doc_links.py [--root DIR] [FILE...]
"""
import argparse
import os
import re
import sys
import unicodedata
from pathlib import Path
from urllib.parse import unquote

FENCE = re.compile(r"^[ \t]*(```+|~~~+)")
CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^[ ]{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
HEADING = re.compile(r"^[ ]{0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
PATH_TEXT = re.compile(r"[A-Za-z0-9_.\-/]+")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*:")


def heading_slug(text):
    """GitHub's anchor for a heading's text: markup dropped, lower case,
    punctuation removed, each space a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("`", "").replace("*", "")
    kept = []
    for ch in text.lower():
        if ch in " -_" or ch.isalnum() or unicodedata.category(ch).startswith("M"):
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def mask_fences(text):
    """The text with fenced code blocks blanked, line breaks kept."""
    lines = text.split("\n")
    fence = None
    for i, line in enumerate(lines):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)[0] * len(match.group(1))
            lines[i] = ""
        elif fence is not None:
            if match and match.group(1).startswith(fence):
                fence = None
            lines[i] = ""
    return "\n".join(lines)


def mask_spans(text):
    """The text with code spans blanked (line breaks kept), and the spans
    found, each as (offset, content)."""
    spans = []

    def blank(match):
        spans.append((match.start(), match.group(2)))
        return re.sub(r"[^\n]", " ", match.group(0))

    return CODE_SPAN.sub(blank, text), spans


class Document:
    def __init__(self, path):
        self.path = path
        self.text = path.read_text(encoding="utf-8")
        self.unfenced = mask_fences(self.text)
        self.masked, self.code_spans = mask_spans(self.unfenced)
        self._anchors = None

    def line_of(self, offset):
        return self.text.count("\n", 0, offset) + 1

    def anchors(self):
        if self._anchors is None:
            self._anchors = set()
            seen = {}
            for line in self.unfenced.split("\n"):
                match = HEADING.match(line)
                if not match:
                    continue
                slug = heading_slug(match.group(2))
                count = seen.get(slug, 0)
                seen[slug] = count + 1
                self._anchors.add(slug if count == 0 else f"{slug}-{count}")
            self._anchors.update(HTML_ANCHOR.findall(self.text))
        return self._anchors


class Checker:
    def __init__(self, root):
        self.root = root.resolve()
        self.documents = {}
        self.top_folders = {p.name for p in self.root.iterdir()
                            if p.is_dir() and not p.name.startswith(".") and p.name != "build"}
        self.problems = []

    def document(self, path):
        path = path.resolve()
        if path not in self.documents:
            self.documents[path] = Document(path)
        return self.documents[path]

    def report(self, doc, offset, message):
        name = doc.path.relative_to(self.root) if doc.path.is_relative_to(self.root) else doc.path
        self.problems.append(f"{name}:{doc.line_of(offset)}: {message}")

    def check_link(self, doc, offset, target):
        if not target or SCHEME.match(target) or target.startswith("//"):
            return
        file_part, _, anchor = (unquote(part) for part in target.partition("#"))
        if file_part:
            if file_part.startswith("/"):
                destination = self.root / file_part.lstrip("/")
            else:
                destination = doc.path.parent / file_part
            if not destination.exists():
                self.report(doc, offset, f"broken link '{target}': no such file {file_part}")
                return
        else:
            destination = doc.path
        if anchor and destination.is_file() and destination.suffix.lower() == ".md":
            if anchor.lower() not in self.document(destination).anchors():
                self.report(doc, offset, f"broken link '{target}': no heading #{anchor} in {destination.name}")

    def check_code_path(self, doc, offset, content):
        if not PATH_TEXT.fullmatch(content) or "/" not in content:
            return
        if content.split("/", 1)[0] not in self.top_folders:
            return
        if not (self.root / content).exists():
            self.report(doc, offset, f"broken path `{content}`: no such file or folder")

    def check(self, path):
        doc = self.document(path)
        for match in INLINE_LINK.finditer(doc.masked):
            self.check_link(doc, match.start(), match.group(2))
        for match in REFERENCE.finditer(doc.masked):
            self.check_link(doc, match.start(), match.group(1))
        for offset, content in doc.code_spans:
            self.check_code_path(doc, offset, content)


def documentation_files(root, top_folders):
    files = [root / "README.md", *sorted((root / "docs").rglob("*.md"))]
    for top in sorted(top_folders - {"docs"}):
        for folder, subfolders, names in os.walk(root / top):
            if "CMakeCache.txt" in names:
                subfolders.clear()
                continue
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
            if "README.md" in names:
                files.append(Path(folder) / "README.md")
    return files


def main():
    parser = argparse.ArgumentParser(description="Check the documentation's relative links, anchors and paths.")
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent,
                        help="the checkout (default: the one holding this script)")
    parser.add_argument("files", nargs="*", type=Path,
                        help="Markdown files to check (default: README.md, docs/**/*.md, the rooms' README.md)")
    args = parser.parse_args()
    root = args.root.resolve()
    checker = Checker(root)
    files = args.files or documentation_files(root, checker.top_folders)
    for path in files:
        if not path.is_file():
            print(f"check_doc_links: no such file {path}", file=sys.stderr)
            return 2
        checker.check(path)
    for problem in checker.problems:
        print(problem)
    if checker.problems:
        print(f"check_doc_links: {len(checker.problems)} broken link(s)", file=sys.stderr)
        return 1
    print(f"check_doc_links: {len(files)} files, links good")
    return 0


if __name__ == "__main__":
    sys.exit(main())
