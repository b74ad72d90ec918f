#!/usr/bin/env python3
"""Checks a GitHub Actions workflow file without a runner.

    check_workflow.py REPO WORKFLOW SCHEMA

- The file parses as YAML the way the runner reads it (only true and false are booleans, so
  the key "on" stays a string; a key given twice is an error) and validates against the
  published JSON schema of workflow files.
- Every action it uses is pinned to a released version (vN, vN.N, vN.N.N) or a commit SHA,
  never a branch.
- What its commands name exists in the repository: the targets of "cmake --build --target",
  the source folder of "cmake -S", the project's own cache options given with -D (HARLUNE_*),
  and any path under one of the repository's folders.

Prints every problem found and exits 1 when there is one.
"""
import glob
import json
import os
import re
import sys

try:
    import jsonschema
    import yaml
except ImportError as error:
    sys.exit(f"check_workflow.py: Python module {error.name} is missing "
             "(Debian: python3-yaml python3-jsonschema)")


class WorkflowLoader(yaml.SafeLoader):
    """YAML as the runner reads it: true and false are the only booleans, and a key may
    appear once in a mapping."""

    def construct_mapping(self, node, deep=False):
        seen = set()
        for key_node, _ in node.value:
            key = self.construct_object(key_node, deep=deep)
            if key in seen:
                raise yaml.constructor.ConstructorError(
                    None, None, f"key {key!r} given twice", key_node.start_mark)
            seen.add(key)
        return super().construct_mapping(node, deep=deep)


WorkflowLoader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers if tag != "tag:yaml.org,2002:bool"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}
WorkflowLoader.add_implicit_resolver(
    "tag:yaml.org,2002:bool", re.compile(r"^(?:true|True|TRUE|false|False|FALSE)$"), list("tTfF"))
WorkflowLoader.add_constructor(
    yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, WorkflowLoader.construct_mapping)

# owner/repo[/path]@ref, the ref a released version or a full commit SHA.
PINNED = re.compile(r"^[\w.-]+/[\w.-]+(/[\w./-]+)?@(v\d+(\.\d+){0,2}|[0-9a-f]{40})$")


def location(path):
    text = ""
    for part in path:
        text += f"[{part}]" if isinstance(part, int) else (f".{part}" if text else str(part))
    return text or "(top)"


def steps_of(workflow):
    """(where, step) for every step of every job."""
    for job_id, job in (workflow.get("jobs") or {}).items():
        for index, step in enumerate(job.get("steps") or []):
            yield f"jobs.{job_id}.steps[{index}] ({step.get('name', 'unnamed')})", step


def project_definitions(repo):
    """The targets, executables and cache options the project's CMakeLists define."""
    targets, options = set(), set()
    lists = glob.glob(os.path.join(repo, "CMakeLists.txt")) + \
        glob.glob(os.path.join(repo, "*", "CMakeLists.txt")) + \
        glob.glob(os.path.join(repo, "*", "*", "CMakeLists.txt"))
    for path in lists:
        if os.path.relpath(path, repo).startswith("build"):
            continue
        with open(path, encoding="utf-8") as file:
            text = file.read()
        targets.update(re.findall(
            r"\b(?:qt_add_executable|add_executable|add_library|add_custom_target)\(\s*([\w.+-]+)",
            text))
        options.update(re.findall(r"\boption\(\s*(\w+)", text))
        options.update(re.findall(r"\bset\(\s*(\w+)\s[^)]*\bCACHE\b", text))
    return targets, options


def commands(script):
    """The script's commands as lists of words, continuation lines joined (PowerShell's
    backtick, the shells' backslash) and comments dropped."""
    joined = re.sub(r"[`\\][ \t]*\n", " ", script)
    for line in joined.splitlines():
        if line.lstrip().startswith("#"):
            continue
        words = re.findall(r'"[^"]*"|\'[^\']*\'|[^\s]+', line)
        if words:
            yield [word.strip("\"'") for word in words]


def leaves(error):
    if not error.context:
        return [error]
    return [leaf for sub in error.context for leaf in leaves(sub)]


def check_schema(workflow, schema):
    problems = []
    for error in jsonschema.Draft7Validator(schema).iter_errors(workflow):
        # Of the alternatives a oneOf or anyOf offers, the one that got deepest into the
        # instance says what is wrong; the whole instance printed says nothing.
        error = min(leaves(error), key=lambda e: (-len(e.absolute_path), e.validator == "type"))
        message = error.message if len(error.message) <= 160 else error.message[:157] + "..."
        problems.append(f"schema: at {location(error.absolute_path)}: {message}")
    return sorted(set(problems))


def check_pinned(workflow):
    problems = []
    for where, step in steps_of(workflow):
        uses = step.get("uses")
        if uses is None or uses.startswith("./") or uses.startswith("docker://"):
            continue
        if not PINNED.match(uses):
            problems.append(f"{where}: '{uses}' is not pinned to a released version or a commit")
    for job_id, job in (workflow.get("jobs") or {}).items():
        uses = job.get("uses")
        if uses and not uses.startswith("./") and not PINNED.match(uses):
            problems.append(f"jobs.{job_id}: '{uses}' is not pinned to a released version or a commit")
    return problems


def check_references(workflow, repo):
    targets, options = project_definitions(repo)
    folders = {name for name in os.listdir(repo)
               if os.path.isdir(os.path.join(repo, name)) and not name.startswith(("build", "."))}
    folders.add(".github")
    problems = []
    for where, step in steps_of(workflow):
        texts = [step.get("run") or ""]
        texts += [str(value) for value in (step.get("with") or {}).values()]
        directory = step.get("working-directory")
        if directory and not os.path.isdir(os.path.join(repo, directory)):
            problems.append(f"{where}: working-directory '{directory}' is not a folder of the repository")
        for text in texts:
            for words in commands(text):
                problems += [f"{where}: {problem}" for problem in
                             check_command(words, repo, targets, options, folders)]
    return problems


def check_command(words, repo, targets, options, folders):
    problems = []
    program = os.path.basename(words[0]).lower()
    if program in ("cmake", "cmake.exe"):
        if "--build" in words and "--target" in words:
            for target in words[words.index("--target") + 1:]:
                if target.startswith("-"):
                    break
                if target not in targets:
                    problems.append(f"cmake --build: no target '{target}' in the project")
        if "-S" in words:
            source = words[words.index("-S") + 1]
            if not os.path.isfile(os.path.join(repo, source, "CMakeLists.txt")):
                problems.append(f"cmake -S: '{source}' has no CMakeLists.txt")
        for word in words:
            option = re.match(r"-D(HARLUNE_\w+)(:\w+)?=", word)
            if option and option.group(1) not in options:
                problems.append(f"cmake: the project has no option {option.group(1)}")
    for word in words:
        for piece in re.split(r"[=;]", word):
            path = piece.replace("\\", "/")
            first = path.split("/", 1)[0]
            if "/" in path and first in folders and not glob.glob(os.path.join(repo, path)):
                problems.append(f"'{piece}' does not exist in the repository")
    return problems


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: check_workflow.py REPO WORKFLOW SCHEMA")
    repo, workflow_path, schema_path = argv[1:]
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    try:
        with open(workflow_path, encoding="utf-8") as file:
            workflow = yaml.load(file, Loader=WorkflowLoader)
    except yaml.YAMLError as error:
        print(f"{workflow_path}: not YAML the runner reads: {error}")
        return 1
    if not isinstance(workflow, dict):
        print(f"{workflow_path}: not a mapping at the top")
        return 1
    problems = check_schema(workflow, schema) + check_pinned(workflow) + \
        check_references(workflow, repo)
    for problem in problems:
        print(f"{workflow_path}: {problem}")
    if problems:
        return 1
    print(f"{workflow_path}: valid, actions pinned, references found")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
