"""Validates received messages against the official schema of their version.

usage: validate_messages.py SCHEMA_DIR VERSION DIR
Every file in DIR is named <topic>.<n>.json. The schemas are chosen as for the representative set,
known errata of the 2.0.0 files included. One more erratum, of both versions' factsheet files: they put
the enumeration of an action's blockingTypes on the array instead of its items, so that no list passes;
a list of enumerated values is taken as valid there. Runs with Debian's python3-jsonschema
(/usr/bin/python3).
"""
import json
import os
import sys

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_schemas import schemas_for  # noqa: E402


BLOCKING_TYPES = {"NONE", "SOFT", "HARD"}


def erratum(error):
    return (error.validator == "enum" and list(error.absolute_path)[-1:] == ["blockingTypes"]
            and isinstance(error.instance, list) and set(error.instance) <= BLOCKING_TYPES)


def main():
    shared, version, directory = sys.argv[1:4]
    names = sorted(os.listdir(directory))
    validators = {}
    failures = 0
    for name in names:
        topic = name.split(".", 1)[0]
        with open(os.path.join(directory, name), encoding="utf-8") as file:
            message = json.load(file)
        for path in schemas_for(shared, topic, version):
            if path not in validators:
                with open(path, encoding="utf-8") as file:
                    schema = json.load(file)
                validators[path] = jsonschema.validators.validator_for(schema)(schema)
            for error in validators[path].iter_errors(message):
                if erratum(error):
                    continue
                failures += 1
                where = "/".join(str(part) for part in error.absolute_path)
                print(f"{name} against {os.path.relpath(path, shared)}: {where}: {error.message}")
    print(f"{len(names)} messages checked, {failures} schema violations")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
