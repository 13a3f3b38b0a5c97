#!/usr/bin/python3
"""The configuration reference against the code: every parameter key a program reads and every key the
shipped parameter files set has a row in docs/configuration.md, and every row names a key a program reads.

Keys are collected from the parameter-reading call sites of the programs' sources: `.getParam(KEY, ...)`
and the files' own key helpers (`readText(node, KEY, ...)` and the like: every `read...` function whose
second parameter is `const std::string& key`). KEY is a literal, or a name plus a literal
(`name + "/speed"`); the names a key is built from at run time are written as the reference writes them
(`<vehicle/name>/speed`). A call whose key this script cannot tell fails the test: teach it the new form
rather than letting a key slip past.

usage: config_reference_test.py SOURCE_DIR
"""

import pathlib
import re
import sys

import yaml

# Where the programs and the libraries they load read their parameters; tests, benchmarks and fuzzers
# are no programs.
CODE_DIRS = ["src", "plugins", "platform/src", "drivers", "vda5050/src", "apps", "examples", "tools"]
CONFIG_FILES = ["config/vehicle.yaml", "config/fleetview.yaml", "config/tavrel_params.yaml"]
REFERENCE = "docs/configuration.md"

# Names a key is built from at run time, as the reference writes them.
RUN_TIME_NAMES = {
    ("drivers/simulated_vehicle_settings.cpp", "name"): "<vehicle/name>",
    ("vda5050/src/agent/agent_settings.cpp", "driver"): "<vehicle/name>",
    ("plugins/vda5050_source_adapter.cpp", "name"): "<instance>",
    ("platform/src/plugin_loader_helper.cpp", "type"): "<type>",
}

# Prefixes a library takes from its caller: the literal second argument of these calls in the programs.
CALLER_PREFIXES = {
    ("src/mission_config.cpp", "prefix"): "loadFromParams",
    ("src/plugin_registry.cpp", "ns"): "loadFromConfig",
}

# Reads whose key is no literal of this call: a helper's own parameter (its callers are read instead),
# a key named by another parameter's value, or the fleet host's own copy of the merged files.
NOT_KEYS = {
    ("vda5050/src/agent/agent_settings.cpp", "key"),
    ("vda5050/src/agent/agent_settings.cpp", "catalogue"),
    ("vda5050/src/link/mqtt_link_options.cpp", "key"),
    ("apps/tavrel_fleetview/src/fleetview_settings.cpp", "key"),
    ("drivers/simulated_vehicle_settings.cpp", "key"),
    ("apps/tavrel_fleet_host/tavrel_fleet_host.cpp", '"base"'),
}

GET_PARAM = re.compile(r"\.getParam\(")
KEY_HELPER = re.compile(
    r"\b(read\w*)\(\s*(?:const\s+)?robot::NodeHandle&\s*\w+\s*,\s*const std::string&\s*key\b")
LITERAL = re.compile(r'^"([^"]*)"$')
NAME_PLUS_LITERAL = re.compile(r'^(\w+)\s*\+\s*"([^"]*)"$')
NAME = re.compile(r"^\w+$")
PLACEHOLDER_OR_SEGMENT = re.compile(r"<[^>]*>|[^/]+")


class Unreadable(Exception):
    pass


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def arguments(text, start):
    """The top-level arguments of the call whose opening parenthesis ends at `start`."""
    found, depth, current, quoted = [], 0, "", False
    for index in range(start, len(text)):
        char = text[index]
        if quoted:
            quoted = not (char == '"' and text[index - 1] != "\\")
        elif char == '"':
            quoted = True
        elif char in "([{":
            depth += 1
        elif char in ")]}" and depth > 0:
            depth -= 1
        elif char == ")" or (char == "," and depth == 0):
            found.append(current.strip())
            if char == ")":
                return found
            current = ""
            continue
        current += char
    return found


def program_sources(root):
    for directory in CODE_DIRS:
        for path in sorted((root / directory).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path.relative_to(root).as_posix(), path.read_text()


def caller_literals(sources, function):
    pattern = re.compile(r"\b" + function + r'\(\s*\w+\s*,\s*"([^"]*)"\s*\)')
    return sorted({m.group(1) for _, text in sources for m in pattern.finditer(text)})


def last_alternative(expression):
    """The value of `a ? b : c` when the key is built, else the expression itself."""
    return expression.rsplit(" : ", 1)[-1].strip() if " ? " in expression else expression.strip()


def resolve_name(file, text, name, sources):
    """The texts a variable of this file stands for when it builds a key."""
    if (file, name) in RUN_TIME_NAMES:
        return [RUN_TIME_NAMES[(file, name)]]
    if (file, name) in CALLER_PREFIXES:
        found = caller_literals(sources, CALLER_PREFIXES[(file, name)])
        if not found:
            raise Unreadable(f"no program calls {CALLER_PREFIXES[(file, name)]} with a literal prefix")
        return found
    definition = re.search(r"\b" + name + r"\s*=(?!=)\s*([^;]+);", text)
    if not definition:
        raise Unreadable(f"'{name}' is neither defined in {file} nor known to this test")
    return resolve_expression(file, text, last_alternative(definition.group(1)), sources)


def resolve_expression(file, text, expression, sources):
    if literal := LITERAL.match(expression):
        return [literal.group(1)]
    if built := NAME_PLUS_LITERAL.match(expression):
        return [prefix + built.group(2) for prefix in resolve_name(file, text, built.group(1), sources)]
    if NAME.match(expression):
        return resolve_name(file, text, expression, sources)
    raise Unreadable(f"the key expression '{expression}' has a form this test does not know")


def keys_read(root, problems):
    """{key: 'file:line'} of every parameter the programs read."""
    sources = list(program_sources(root))
    keys = {}
    for file, text in sources:
        # (call, the argument that holds the key): getParam's first, a helper's second.
        calls = [(call, 0) for call in GET_PARAM.finditer(text)]
        if helpers := KEY_HELPER.findall(text):
            helper_call = re.compile(r"\b(?:" + "|".join(helpers) + r")\(")
            calls += [(call, 1) for call in helper_call.finditer(text)]
        for call, position in calls:
            where = f"{file}:{line_of(text, call.start())}"
            given = arguments(text, call.end())
            if given and "NodeHandle&" in given[0]:
                continue  # the helper's own definition
            if len(given) <= position:
                problems.append(f"cannot tell the key read at {where}: too few arguments")
                continue
            expression = given[position]
            if (file, expression) in NOT_KEYS:
                continue
            try:
                for key in resolve_expression(file, text, expression, sources):
                    keys.setdefault(key, where)
            except Unreadable as reason:
                problems.append(f"cannot tell the key read at {where}: {reason}")
    return keys


def flattened(tree, path=""):
    """The key paths of a parameter file: maps are walked, anything else is a value."""
    for name, value in tree.items():
        key = f"{path}/{name}" if path else str(name)
        if isinstance(value, dict) and value:
            yield from flattened(value, key)
        else:
            yield key


def keys_shipped(root):
    """{key: file} of every key the shipped parameter files set."""
    keys = {}
    for file in CONFIG_FILES:
        for key in flattened(yaml.safe_load((root / file).read_text()) or {}):
            keys.setdefault(key, file)
    return keys


def reference_rows(root, problems):
    """{key: line} of the rows of the reference's key tables (tables whose first column is `key`)."""
    rows = {}
    in_key_table = False
    for number, line in enumerate((root / REFERENCE).read_text().splitlines(), start=1):
        if not line.startswith("|"):
            in_key_table = False
            continue
        first = line.strip("|").split("|")[0].strip()
        if first == "key":
            in_key_table = True
        elif in_key_table and not set(first) <= set("-: "):
            cell = re.fullmatch(r"`([^`]+)`", first)
            if not cell:
                problems.append(f"{REFERENCE}:{number}: the key cell '{first}' is not one key in backticks")
            elif (key := cell.group(1)) in rows:
                problems.append(f"{REFERENCE}:{number}: `{key}` has a row already (line {rows[key]})")
            else:
                rows[key] = number
    return rows


def segments(key):
    return PLACEHOLDER_OR_SEGMENT.findall(key)


def matches(row, key):
    """A row names a key of a parameter file when each of its segments is the key's, a placeholder
    standing for any one segment; a row of a map or list value also names the keys inside it."""
    row_parts, key_parts = segments(row), segments(key)
    if len(row_parts) > len(key_parts):
        return False
    return all(r == k or r.startswith("<") for r, k in zip(row_parts, key_parts))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    problems = []
    read = keys_read(root, problems)
    shipped = keys_shipped(root)
    rows = reference_rows(root, problems)
    for key, where in sorted(read.items()):
        if key not in rows:
            problems.append(f"`{key}` is read at {where} but has no row in {REFERENCE}")
    for key, file in sorted(shipped.items()):
        if not any(matches(row, key) for row in rows):
            problems.append(f"`{key}` is set in {file} but has no row in {REFERENCE}")
    for row, number in sorted(rows.items()):
        if row not in read:
            problems.append(f"{REFERENCE}:{number}: `{row}` is read by no program")
    for problem in problems:
        print(f"config_reference_test: {problem}")
    if not problems:
        print(f"config_reference_test: {REFERENCE} names every key the programs read and no other")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
