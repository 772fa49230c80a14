#!/usr/bin/env python3
"""Writes the manual page wym(1) and the bash completion from the builder's own help.

Usage: python3 scripts/gen_man.py path/to/wym MANPAGE [--completion FILE] [--doc-dir DIR]
Runs `wym --help`, `wym --version` and `wym COMMAND --help` for every
command the help lists, so that the page and the completion say what the
program's option tables say: the same options, the same values (a
"NAME:{a,b}" type offers a and b, a "FILE" or "TOML" type a file name, a
small "in [1 - 12]" range its numbers). DIR is where the examples are
installed (default: /usr/local/share/doc/wym).
"""
import argparse
import os
import re
import subprocess

# CLI11 puts the text of an option at this column; a longer name puts it on
# the next line, indented.
TEXT_COLUMN = 30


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
        elif re.match(r"^  \S", line) and title:
            # A new entry: its name up to the text's column (names hold
            # spaces: "--level INT:INT in [1 - 12]"), or the whole line.
            if len(line) > TEXT_COLUMN and line[TEXT_COLUMN - 1] == " " and line[TEXT_COLUMN] != " ":
                parts[title].append((line[2:TEXT_COLUMN].strip(), line[TEXT_COLUMN:].strip()))
            else:
                parts[title].append((line.strip(), ""))
        elif line.startswith("   ") and title and parts[title]:
            name, text = parts[title][-1]
            parts[title][-1] = (name, (text + " " + line.strip()).strip())
        else:
            footer.append(line)
            title = None
    return summary, usage, parts, footer


def items(out, entries):
    for name, text in entries:
        out.append(".TP")
        out.append("\\fB%s\\fR" % esc(name))
        out.append(esc(text))


def commands(tool):
    """[(name, summary, usage, parts)] of every command the help lists."""
    _, _, parts, _ = sections(run(tool, "--help"))
    found = []
    for name, _ in parts.get("Subcommands", []):
        summary, usage, sub_parts, _ = sections(run(tool, name, "--help"))
        found.append((name, summary, usage, sub_parts))
    return found


def manual(tool, doc_dir):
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
    for _, sub_summary, sub_usage, sub_parts in commands(tool):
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
            ".TP", "\\fI%s/examples/\\fR" % esc(doc_dir.rstrip("/")),
            "Package descriptions (\\fIsample\\-app.toml\\fR shows every field) and a CI recipe."]
    return "\n".join(out) + "\n"


def option_names(name):
    """The option's spellings and its type: ("-o,--output FILE REQUIRED") -> (["-o", "--output"], "FILE REQUIRED")."""
    head, _, kind = name.partition(" ")
    return head.split(","), kind


def values(kind):
    """The words bash offers after an option of this type: None for none, "files" for a file name."""
    m = re.search(r"\{([^}]*)\}", kind)
    if m:
        return m.group(1).replace(",", " ")
    m = re.search(r"in \[(\d+) - (\d+)\]", kind)
    if m and int(m.group(2)) - int(m.group(1)) <= 20:
        return " ".join(str(n) for n in range(int(m.group(1)), int(m.group(2)) + 1))
    if kind.startswith(("FILE", "TOML")):
        return "files"
    return None


def completion(tool):
    _, _, parts, _ = sections(run(tool, "--help"))
    common = []
    for name, _ in parts.get("Options", []):
        common += option_names(name)[0]
    subs = commands(tool)
    names = [name for name, _, _, _ in subs]
    value_cases, option_cases, positional_cases = [], [], []
    for name, _, _, sub_parts in subs:
        flags = []
        for entry, _ in sub_parts.get("Options", []):
            spellings, kind = option_names(entry)
            if "-h" in spellings:
                continue
            flags += spellings
            v = values(kind)
            if v is None and kind:
                value_cases.append('    %s) return ;;' % "|".join("%s:%s" % (name, s) for s in spellings))
            elif v == "files":
                value_cases.append('    %s) COMPREPLY=($(compgen -f -- "$cur")); return ;;'
                                   % "|".join("%s:%s" % (name, s) for s in spellings))
            elif v:
                value_cases.append('    %s) COMPREPLY=($(compgen -W "%s" -- "$cur")); return ;;'
                                   % ("|".join("%s:%s" % (name, s) for s in spellings), v))
        option_cases.append('    %s) options="%s" ;;' % (name, " ".join(flags)))
        kinds = [option_names(e)[1] for e, _ in sub_parts.get("Positionals", [])]
        if any(k.startswith("TOML") for k in kinds):
            positional_cases.append("    %s) COMPREPLY=($(compgen -f -X '!*.toml' -- \"$cur\") $(compgen -d -- \"$cur\")) ;;"
                                    % name)
    return "\n".join([
        "# bash completion for wym, the builder of self-extracting updates.",
        "# Made by scripts/gen_man.py from the builder's own help: the same options and values.",
        "_wym() {",
        "  local cur prev command i options",
        "  COMPREPLY=()",
        "  cur=${COMP_WORDS[COMP_CWORD]}",
        "  prev=${COMP_WORDS[COMP_CWORD-1]}",
        '  local commands="%s"' % " ".join(names),
        '  local common="%s"' % " ".join(common),
        "  command=",
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        "    case ${COMP_WORDS[i]} in %s) command=${COMP_WORDS[i]}; break ;; esac" % "|".join(names),
        "  done",
        '  case "$command:$prev" in',
        *value_cases,
        "  esac",
        "  case $command in",
        '    "") COMPREPLY=($(compgen -W "$commands $common" -- "$cur")); return ;;',
        *option_cases,
        "  esac",
        "  if [[ $cur == -* ]]; then",
        '    COMPREPLY=($(compgen -W "$options $common" -- "$cur"))',
        "    return",
        "  fi",
        "  case $command in",
        *positional_cases,
        '    *) COMPREPLY=($(compgen -f -- "$cur")) ;;',
        "  esac",
        "}",
        "complete -F _wym wym",
    ]) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("manpage")
    parser.add_argument("--completion")
    parser.add_argument("--doc-dir", default="/usr/local/share/doc/wym")
    args = parser.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.manpage)), exist_ok=True)
    with open(args.manpage, "w", encoding="utf-8") as f:
        f.write(manual(args.tool, args.doc_dir))
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as f:
            f.write(completion(args.tool))


if __name__ == "__main__":
    main()
