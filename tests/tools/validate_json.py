#!/usr/bin/python3
"""Validates JSON documents against a JSON Schema.

usage: validate_json.py [--lines] SCHEMA FILE...

With --lines each FILE is JSON Lines: every line is validated on its own. The schema's own
draft ($schema) picks the validator; a schema without a known draft is an error, and so is a
schema that is not valid for its draft. Formats (uri, uri-reference, date-time, ...) are checked.
Schemas beside SCHEMA (*.json in its folder) can be referred to by their $id.
Prints one line per fault ("FILE[:LINE]: PATH: MESSAGE") and exits 1 when there is any, 2 on bad
use, 0 when every document is valid.
"""
import glob
import json
import os
import sys
import warnings

from jsonschema.validators import validator_for


def make_validator(cls, schema, folder):
    """A validator of `schema` that resolves the $ids of the schemas in `folder`."""
    others = {}
    for path in glob.glob(os.path.join(folder, "*.json")):
        with open(path, encoding="utf-8") as f:
            other = json.load(f)
        if isinstance(other, dict) and "$id" in other:
            others[other["$id"]] = other
    checker = cls.FORMAT_CHECKER
    try:
        from referencing import Registry, Resource
    except ImportError:  # jsonschema before 4.18
        from jsonschema import RefResolver
        resolver = RefResolver.from_schema(schema, store=others)
        return cls(schema, resolver=resolver, format_checker=checker)
    registry = Registry().with_resources(
        (uri, Resource.from_contents(other)) for uri, other in others.items())
    return cls(schema, registry=registry, format_checker=checker)


def main(argv):
    warnings.simplefilter("ignore", DeprecationWarning)
    lines = False
    if argv and argv[0] == "--lines":
        lines = True
        argv = argv[1:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        schema = json.load(f)
    cls = validator_for(schema, default=None)
    if cls is None:
        print(f"{argv[0]}: no known JSON Schema draft in $schema", file=sys.stderr)
        return 2
    cls.check_schema(schema)
    validator = make_validator(cls, schema, os.path.dirname(os.path.abspath(argv[0])))
    faults = 0
    for name in argv[1:]:
        with open(name, encoding="utf-8") as f:
            text = f.read()
        if lines:
            documents = [(f"{name}:{n}", line) for n, line in enumerate(text.split("\n"), 1) if line]
        else:
            documents = [(name, text)]
        for where, document in documents:
            try:
                instance = json.loads(document)
            except ValueError as error:
                print(f"{where}: not JSON: {error}")
                faults += 1
                continue
            for error in validator.iter_errors(instance):
                path = "/" + "/".join(str(p) for p in error.absolute_path)
                print(f"{where}: {path}: {error.message}")
                faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
