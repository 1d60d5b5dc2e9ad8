"""What in a JSON document does not match its JSON Schema."""

import json

import jsonschema


def schema_problems(schema_path, document):
    """One line for each place where document does not match the schema at schema_path."""
    with open(schema_path, encoding="utf-8") as schema:
        validator = jsonschema.Draft202012Validator(json.load(schema))
    return [f"{'/'.join(map(str, error.path)) or '(top)'}: {error.message}"
            for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path))]
