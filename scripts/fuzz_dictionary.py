#!/usr/bin/env python3
"""Writes a libFuzzer dictionary of the VDA 5050 messages: every property name of the JSON schemas in
the given folders as a JSON key with its colon, every enumeration value as a JSON string, and the JSON
tokens and protocol versions a decoder branches on. The fuzz targets read the committed result (fuzz/*.dict); run this again
only when the schemas change.

usage: scripts/fuzz_dictionary.py <schema-folder>... > fuzz/vda5050_codec_fuzzer.dict
"""

import json
import pathlib
import sys

# What no schema lists but every message is made of, or that the header's version field holds.
EXTRA_TOKENS = ['{', '}', '[', ']', ':', ',', '""', 'true', 'false', 'null', '-1', '0', '1.5', '1e308',
                '"2.0.0"', '"2.1.0"', '"3.0.0"']


def words(schema, keys, values):
    """Adds the property names and string enumeration values anywhere in one schema document."""
    if isinstance(schema, dict):
        for key, value in schema.items():
            if key == 'properties' and isinstance(value, dict):
                keys.update(value.keys())
            elif key == 'enum' and isinstance(value, list):
                values.update(item for item in value if isinstance(item, str))
            words(value, keys, values)
    elif isinstance(schema, list):
        for item in schema:
            words(item, keys, values)


def entry(token):
    """One dictionary line: the bytes in double quotes, with quote, backslash and anything not
    printable ASCII escaped as libFuzzer reads them."""
    escaped = ''.join(
        '\\' + c if c in '"\\' else c if ' ' <= c <= '~' else ''.join(f'\\x{b:02X}' for b in c.encode())
        for c in token)
    return f'"{escaped}"'


def main(folders):
    if not folders:
        sys.exit(__doc__.strip().splitlines()[-1])
    keys, values = set(), set()
    for folder in folders:
        schemas = sorted(pathlib.Path(folder).glob('*.schema'))
        if not schemas:
            sys.exit(f'fuzz_dictionary: no *.schema files in {folder}')
        for path in schemas:
            words(json.loads(path.read_text(encoding='utf-8')), keys, values)
    names = ', '.join(pathlib.Path(folder).resolve().name for folder in folders)
    print('# The property names (as JSON keys) and enumeration values (as JSON strings) of the schemas in')
    print(f'# {names}, and the JSON tokens and versions the decoders branch on.')
    print('# Written by scripts/fuzz_dictionary.py; do not edit by hand.')
    for token in EXTRA_TOKENS:
        print(entry(token))
    for key in sorted(keys):
        print(entry('"' + key + '":'))
    for value in sorted(values):
        print(entry('"' + value + '"'))


if __name__ == '__main__':
    main(sys.argv[1:])
