"""What in a JSON document does not match its JSON Schema."""

import functools
import json

import jsonschema

from known_answer import ROOT

# The project's JSON Schemas: of the matrix, a member's manifest, the corpus's index and a score.
SCHEMAS = ROOT / "schemas"


@functools.cache
def validator(schema_path):
    with open(schema_path, encoding="utf-8") as schema:
        return jsonschema.Draft202012Validator(json.load(schema))


def schema_problems(schema_path, document):
    """One line for each place where document does not match the schema at schema_path."""
    errors = validator(str(schema_path)).iter_errors(document)
    return [f"{'/'.join(map(str, error.path)) or '(top)'}: {error.message}"
            for error in sorted(errors, key=lambda e: list(e.path))]
