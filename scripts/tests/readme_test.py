#!/usr/bin/env python3
"""Every command block of README.md, as written, in order, in one shell, as a reader without
a display runs them: in a home of their own, on a terminal (a pseudo-terminal) where the
password is typed when asked for, from the checkout (the build the test is given stands for
the README's own build step). A block that shows what a command prints must be found in the
output of the block before it. The test fails when a README line stops working.

The examples of docs/commands.md marked to run (a fenced block right after a line
`<!-- docs-test -->`) run in the same shell after the README's blocks and before its
Uninstall, so that each answers file they write is played against the dialogs it names: a
control id or a rule that does not fit fails the run. Every rule docs/commands.md quotes in
its text must be found in such an example or in an installed answers file.

    scripts/tests/readme_test.py BUILD
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PASSWORD = "Readme-Secret-1"
TIMEOUT_SECONDS = 1500

# Blocks that do not run here, by their first line, with the reason. Any other block runs.
SKIPPED = {
    "scripts/test.sh": "it is what runs this test",
    'qvt-reg add "HKCU\\Software\\Quenda Technologies\\Quenda WFQ"':
        "the web-form block needs the reader's own form server and a display",
}

# The README's build step, which the build the test is given stands for.
BUILD_STEP = re.compile(
    r"bash scripts/setup\.sh && cmake --preset release && cmake --build --preset release"
    r" \\\n\s*&& scripts/install\.sh")

# What a reader has before a section's commands, where the README leaves it to them.
SCENES = {
    "## PDF: qvt-pdf":
        'cd ~ && printf "A letter\\n" > letter.txt'
        " && soffice --headless --convert-to pdf letter.txt >/dev/null 2>&1",
    "## Uninstall": 'cd "$QVT_README_REPO"',
}

# The prompts a command asks on the terminal, and what the reader types.
PROMPTS = ["Password for the new credential: ", "The same password again: "]

MARK = "QVT-README-BLOCK"

# What a reader of docs/commands.md has before its examples: Bob's certificate.
DOCS_SCENE = (
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -days 30"
    " -subj '/CN=Bob Example/O=Example/C=DE'"
    " -addext keyUsage=digitalSignature,keyEncipherment -out ~/bob.pem 2>/dev/null")
DOCS_MARK = "<!-- docs-test -->"
# A rule quoted in the text: a template's, a message box's or a file dialog's.
QUOTED_RULE = re.compile(r'`((?:\d+(?: "[^"`]*")?|msgbox "[^"`]*"|file(?: "[^"`]*")?) = [^`]+)`')


def blocks(readme):
    """The indented blocks of the README: (section, text) in order."""
    found, lines, section, blank = [], [], "", True
    for line in readme.split("\n"):
        if line.startswith("#"):
            section = line
        if line.startswith("    ") and (lines or blank):
            lines.append(line[4:])
            blank = False
            continue
        if lines:
            found.append((section, "\n".join(lines)))
            lines = []
        blank = line.strip() == ""
    if lines:
        found.append((section, "\n".join(lines)))
    return found


def docs_examples(docs):
    """The fenced blocks of docs/commands.md marked to run, in order."""
    found, lines = [], docs.split("\n")
    for at, line in enumerate(lines):
        if line.strip() != DOCS_MARK:
            continue
        fence = lines[at + 1] if at + 1 < len(lines) else ""
        if not fence.startswith("```"):
            sys.exit(f"FAILED: line {at + 2} of docs/commands.md: {DOCS_MARK} is not followed"
                     " by a fenced block")
        end = lines.index("```", at + 2)
        found.append("\n".join(lines[at + 2:end]))
    return found


def unrun_rules(docs, examples):
    """The rules docs/commands.md quotes in its text that no example runs (its marked blocks,
    and the examples scripts/tests/example_test.sh runs) and no installed answers file holds."""
    installed = "\n".join(p.read_text() for p in (REPO / "share/qvt/answers").glob("*.answers"))
    # The examples the example test runs from the docs (an Entrust profile's signing).
    documented = (REPO / "scripts/tests/example_test.sh").read_text()
    ran = "\n".join(examples) + "\n" + installed + "\n" + documented
    return [rule for rule in QUOTED_RULE.findall(docs) if rule not in ran]


def is_output(text):
    """A block that shows what a command printed ("Caption: text" lines), not a command."""
    return re.match(r"^[A-Z][^:\n]*: ", text) is not None


def run_on_terminal(script, env, cwd):
    """Runs the script with bash on a pseudo-terminal; answers the password prompts (and the
    reader's `read -rs` of the password, typed ahead). Returns (status, output)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe("bash", ["bash", script], env)
    output = b""
    answered = 0
    deadline = time.monotonic() + TIMEOUT_SECONDS
    os.write(fd, (PASSWORD + "\n").encode())
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        text = output.decode(errors="replace")
        while text.count(PROMPTS[0]) + text.count(PROMPTS[1]) > answered:
            os.write(fd, (PASSWORD + "\n").encode())
            answered += 1
    else:
        os.kill(pid, 9)
        output += b"\n(the README's commands did not end in time)\n"
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return code, output.decode(errors="replace").replace("\r\n", "\n")


def main():
    build = Path(sys.argv[1]).resolve()
    readme = (REPO / "README.md").read_text()
    work = Path(tempfile.mkdtemp(prefix="qvt-readme-"))
    try:
        home = work / "home"
        home.mkdir()
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QVT_UI_BACKEND", "QVT_UI_ANSWERS",
                            "QVT_ROOT", "QVT_MACHINE_ROOT", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                            "XDG_CACHE_HOME", "QVT_CREDENTIAL_PASSWORD", "QT_QPA_PLATFORM")}
        env.update({"HOME": str(home), "TMPDIR": str(work / "tmp"), "TERM": "dumb",
                    "QVT_README_REPO": str(REPO), "QVT_README_BUILD": str(build),
                    "XDG_RUNTIME_DIR": str(work / "run")})
        (work / "tmp").mkdir()
        (work / "run").mkdir(mode=0o700)

        script = ["set -e -o pipefail",
                  "trap 'echo \"QVT-README-FAILED: $BASH_COMMAND (status $?)\"' ERR"]
        expected = []  # (index of the command block, lines it must print)
        seen_sections = set()
        last_command = None
        rewrote_build = False
        docs = (REPO / "docs/commands.md").read_text()
        examples = docs_examples(docs)
        if not examples:
            sys.exit("FAILED: docs/commands.md marks no example to run")
        unrun = unrun_rules(docs, examples)
        if unrun:
            sys.exit("FAILED: docs/commands.md quotes rules that no example runs: " +
                     "; ".join(unrun))
        for index, (section, text) in enumerate(blocks(readme)):
            first = text.split("\n", 1)[0]
            if is_output(text):
                if last_command is None:
                    sys.exit(f"FAILED: the output block {first!r} follows no command")
                expected.append((last_command, text.replace("/home/you", str(home))))
                continue
            if any(first.startswith(skip) for skip in SKIPPED):
                continue
            if BUILD_STEP.search(text):
                text = BUILD_STEP.sub('scripts/install.sh --build "$QVT_README_BUILD"', text)
                rewrote_build = True
            if section == "## Uninstall" and section not in seen_sections:
                script.append(DOCS_SCENE)
                for number, example in enumerate(examples):
                    script.append(f"echo '{MARK} docs-{number}'")
                    script.append(example)
            if section in SCENES and section not in seen_sections:
                script.append(SCENES[section])
            seen_sections.add(section)
            script.append(f"echo '{MARK} {index}'")
            script.append(text)
            last_command = index
        script.append(f"echo '{MARK} end'")
        if "## Uninstall" not in seen_sections:
            sys.exit("FAILED: the README has no Uninstall section, before which the docs' "
                     "examples run")
        if not rewrote_build:
            sys.exit("FAILED: the README's build step changed; the test stands in for it")
        path = work / "readme.sh"
        path.write_text("\n".join(script) + "\n")

        code, output = run_on_terminal(str(path), env, str(REPO))
        failed = code != 0 or f"{MARK} end" not in output
        for block, lines in expected:
            start = output.find(f"{MARK} {block}\n")
            end = output.find(f"{MARK} ", start + 1)
            printed = output[start:end if end != -1 else len(output)]
            for line in lines.split("\n"):
                if line not in printed:
                    print(f"FAILED: block {block} did not print: {line}")
                    failed = True
        if failed:
            print(output)
            print(f"FAILED: the README's commands ended with {code}")
            return 1
        print("every README command block ran as written")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
