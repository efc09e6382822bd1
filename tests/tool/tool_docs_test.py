#!/usr/bin/env python3
"""Checks the kvr tool's manual page and bash completion against the tool itself: the page
renders with no warning from groff or man, and names every option that `kvr --help` and each
`kvr COMMAND --help` list; the completion, driven in a bash subshell as bash drives it, offers the
commands, each command's options, the values of the options that take a fixed set, and files.

usage: tool_docs_test.py CASE KVR MANPAGE COMPLETION
Exit 77 (skipped) when a program a case needs is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CASE, KVR, MANPAGE, COMPLETION = sys.argv[1:5]
SKIP = 77

# An option in a help text: -x or --long-name, not a part of a word like "8-bit" or "u-law".
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[A-Za-z])(?![\w-])")


def skip(reason):
    print(f"{CASE}: skipped, {reason}")
    sys.exit(SKIP)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)


def commands():
    """The commands `kvr --help` lists, in its "commands:" block."""
    text = run([KVR, "--help"]).stdout
    block = text.split("commands:", 1)[1].split("\n\n", 1)[0]
    names = re.findall(r"^  ([a-z]+) ", block, re.M)
    assert names, text
    return names


def help_options(command):
    """Every option the help of COMMAND (None: the tool's own) names."""
    args = [KVR, "--help"] if command is None else [KVR, command, "--help"]
    result = run(args)
    assert result.returncode == 0, (args, result.returncode, result.stderr)
    return set(OPTION.findall(result.stdout))


def rendered():
    if not shutil.which("groff"):
        skip("groff not found (Debian: groff)")
    result = run(["groff", "-man", "-Tascii", "-P-cbou", "-ww", MANPAGE])
    assert result.returncode == 0 and not result.stderr, result.stderr
    return result.stdout


def case_renders():
    """groff with every warning on, and man as a user runs it, say nothing but the page."""
    for args in (["groff", "-ww", "-man", "-z", MANPAGE],
                 ["man", "--warnings=w", "-l", MANPAGE]):
        if not shutil.which(args[0]):
            skip(f"{args[0]} not found (Debian: groff, man-db)")
        env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", PAGER="cat")
        result = run(args, env=env)
        assert result.returncode == 0, (args, result.returncode, result.stderr)
        assert result.stderr == "", (args, result.stderr)
    text = rendered()
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT"):
        assert re.search(rf"^{heading}$", text, re.M), heading


def case_covers_help():
    """Each option of each command's help appears in the page, in that command's section or in
    the options common to every command."""
    text = rendered()
    options = text.split("\nOPTIONS\n", 1)[1].split("\nEXIT STATUS\n")[0]
    sections = re.split(r"^   (Common|[a-z]+)$", options, flags=re.M)
    by_name = dict(zip(sections[1::2], sections[2::2]))
    missing = []
    for option in help_options(None):
        if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
            missing.append(f"kvr {option}")
    for command in commands():
        assert command in by_name or command in text, f"no section for {command}"
        own = by_name.get(command, "") + by_name.get("Common", "")
        for option in help_options(command):
            if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", own):
                missing.append(f"kvr {command} {option}")
        assert re.search(rf"^       kvr {command}\b", text, re.M), f"{command} not in the synopsis"
    assert not missing, "not in the manual page: " + ", ".join(sorted(missing))


def complete(words, cwd):
    """COMPREPLY for the command line WORDS (the last one being completed), from a bash that
    sources the completion file, as bash fills COMP_WORDS and COMP_CWORD."""
    script = (f'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              f'COMP_LINE="$*"; COMP_POINT=${{#COMP_LINE}}; _kvr kvr "${{@: -1}}" "${{@: -2:1}}"; '
              f'printf "%s\\n" "${{COMPREPLY[@]}}"; complete -p kvr >&2')
    result = run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION, *words],
                 cwd=cwd, env=dict(os.environ, PATH=f"{os.path.dirname(KVR)}:{os.environ['PATH']}"))
    assert result.returncode == 0, result.stderr
    assert "-F _kvr kvr" in result.stderr, result.stderr
    return set(filter(None, result.stdout.split("\n")))


def case_completion():
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("speech.wav", "speech.ul", "other.raw"):
            open(os.path.join(tmp, name), "wb").close()
        os.mkdir(os.path.join(tmp, "sounds"))
        names = commands()
        cases = [
            # words, what must be offered, what must not
            (["kvr", ""], set(names) | {"--help", "--version"}, {"speech.wav"}),
            (["kvr", "co"], {"convert"}, {"info", "play"}),
            (["kvr", "info", "sp"], {"speech.wav", "speech.ul"}, {"other.raw"}),
            (["kvr", "convert", "--rate", "8000", "speech.wav", "o"], {"other.raw"}, set()),
            (["kvr", "convert", "-t", ""], {"wav", "raw", "ul"}, {"speech.wav"}),
            (["kvr", "convert", "--encoding", "a"], {"a-law"}, {"u-law"}),
            (["kvr", "embed", "--lang", ""], {"c", "c++"}, set()),
            (["kvr", "embed", "-C", ""], {"sounds"}, {"speech.wav"}),
            (["kvr", "play", "--rate", ""], set(), {"speech.wav"}),
            (["kvr", "info", "--js"], {"--json"}, set()),
        ]
        for words, offered, absent in cases:
            got = complete(words, tmp)
            assert offered <= got, (words, got)
            assert not (absent & got), (words, got)
        # Every option of every command's help is offered after a '-'.
        for command in names:
            got = complete(["kvr", command, "-"], tmp)
            missing = help_options(command) - got
            assert not missing, (command, sorted(missing))
            assert not any(not word.startswith("-") for word in got), (command, got)


def main():
    case = globals().get("case_" + CASE)
    if case is None:
        sys.exit(f"no case {CASE}")
    case()
    print(f"{CASE}: passed")


if __name__ == "__main__":
    main()
