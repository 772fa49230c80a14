#!/usr/bin/env python3
"""Writes the manual page wym(1) from the builder's own help texts.

Usage: python3 scripts/gen_man.py path/to/wym OUTPUT
Runs `wym --help`, `wym --version` and `wym COMMAND --help` for every
command the help lists, so that the page says what the program says.
"""
import re
import subprocess
import sys


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True).stdout


def esc(text):
    # Backslashes and leading dots or quotes would be taken as requests.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return ("\\&" + text) if text[:1] in (".", "'") else text


def sections(help_text):
    """(first line, usage line, {section title: [(name, text)]}, footer)."""
    lines = help_text.rstrip("\n").split("\n")
    summary, usage = lines[0], lines[1].replace("Usage: ", "")
    parts, title, footer = {}, None, []
    for line in lines[2:]:
        if not line.strip():
            continue
        m = re.match(r"^(\w[\w ]*):$", line)
        if m:
            title = m.group(1)
            parts[title] = []
        elif line.startswith("  ") and title:
            m = re.match(r"^  (\S+(?: (?:[A-Z:]+|\.\.\.))*)\s{2,}(.*)$", line)
            if m:
                parts[title].append((m.group(1), m.group(2)))
            elif parts[title]:
                name, text = parts[title][-1]
                parts[title][-1] = (name, text + " " + line.strip())
        else:
            footer.append(line)
            title = None
    return summary, usage, parts, footer


def items(out, entries):
    for name, text in entries:
        out.append(".TP")
        out.append("\\fB%s\\fR" % esc(name))
        out.append(esc(text))


def main():
    tool, target = sys.argv[1], sys.argv[2]
    version = run(tool, "--version").strip()
    summary, usage, parts, footer = sections(run(tool, "--help"))
    out = ['.TH WYM 1 "" "%s" "User Commands"' % esc(version),
           ".SH NAME", "wym \\- build self\\-extracting binary\\-difference updates for Windows applications",
           ".SH SYNOPSIS", "\\fBwym\\fR [\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]",
           ".SH DESCRIPTION", esc(summary),
           ".PP", "This page is made from the program's own help; \\fBwym COMMAND \\-\\-help\\fR says the same.",
           ".SH OPTIONS"]
    items(out, parts.get("Options", []))
    out.append(".SH COMMANDS")
    for name, _ in parts.get("Subcommands", []):
        sub_summary, sub_usage, sub_parts, _ = sections(run(tool, name, "--help"))
        out.append(".SS %s" % esc(sub_usage))
        out.append(esc(sub_summary))
        for title in ("Positionals", "Options"):
            entries = [e for e in sub_parts.get(title, []) if e[0] != "-h,--help"]
            items(out, entries)
    out += [".SH EXIT STATUS"] + [esc(line) for line in footer]
    out += [".PP", "The updater that \\fBwym\\fR makes exits with 0 after a successful update and with 255 after "
            "an error, a cancel or a running application.",
            ".SH FILES", ".TP", "\\fIwymupd.exe\\fR, \\fIwymupd\\-x.exe\\fR",
            "The Windows updaters put in front of a self\\-extracting file when \\fB\\-\\-stub\\fR is not given "
            "(\\fIwymupd\\-x.exe\\fR, which also reads the extended difference layout, for a package that holds "
            "extended data): looked for beside \\fBwym\\fR and in \\fI../lib/wym/\\fR from it.",
            ".TP", "\\fI/usr/share/doc/wym/examples/\\fR",
            "Package descriptions (\\fIsample\\-app.toml\\fR shows every field) and a CI recipe."]
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
