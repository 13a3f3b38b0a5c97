"""Validates every message that vda5050_schema_samples writes against the official schema of its version.

usage: check_schemas.py SAMPLES_PROGRAM SCHEMA_DIR WORK_DIR
SCHEMA_DIR holds vda5050-2.0.0/, vda5050-2.1.0/ and vda5050-3.0.0/ (test/vda5050/schemas).
Runs with Debian's python3-jsonschema (/usr/bin/python3). Known errata of the 2.0.0 files (see their
README): instantActions is checked against the 2.1.0 file, a factsheet against both.
"""
import json
import os
import subprocess
import sys

import jsonschema

# Ten messages for each 2.x version, thirteen for 3.0.0 (two more connection states, responses, zoneSet).
EXPECTED_MESSAGES = 33


def schemas_for(shared, topic, version):
    if version == "2.0.0" and topic == "instantActions":
        return [os.path.join(shared, "vda5050-2.1.0", "instantActions.schema")]
    paths = [os.path.join(shared, "vda5050-" + version, topic + ".schema")]
    if version == "2.0.0" and topic == "factsheet":
        paths.append(os.path.join(shared, "vda5050-2.1.0", "factsheet.schema"))
    return paths


def main():
    program, shared, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    subprocess.run([program, work], check=True)
    names = sorted(os.listdir(work))
    failures = 0
    for name in names:
        topic, version = name.split(".", 1)[0], name.split(".", 1)[1].rsplit(".", 2)[0]
        with open(os.path.join(work, name), encoding="utf-8") as file:
            message = json.load(file)
        for path in schemas_for(shared, topic, version):
            with open(path, encoding="utf-8") as file:
                schema = json.load(file)
            validator = jsonschema.validators.validator_for(schema)(schema)
            for error in validator.iter_errors(message):
                failures += 1
                where = "/".join(str(part) for part in error.absolute_path)
                print(f"{name} against {os.path.relpath(path, shared)}: {where}: {error.message}")
    print(f"{len(names)} messages checked, {failures} schema violations")
    return 1 if failures or len(names) != EXPECTED_MESSAGES else 0


if __name__ == "__main__":
    sys.exit(main())
