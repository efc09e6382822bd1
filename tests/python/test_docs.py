"""Every public function of the package documents, numpydoc style, each of its parameters, what
it returns and what it raises."""

import inspect
import re

import pytest

import kavro

def sections(doc):
    """{heading: body} of a numpydoc docstring."""
    doc = inspect.cleandoc(doc)
    found = {}
    parts = re.split(r"^(\w[\w ]*)\n-{3,}\n", doc, flags=re.M)
    for heading, body in zip(parts[1::2], parts[2::2]):
        found[heading.strip()] = body
    return found


def public_functions():
    return [name for name in kavro.__all__
            if inspect.isfunction(getattr(kavro, name))]


def test_the_public_functions_are_found():
    assert {"read", "write", "info", "register_files", "gain"} <= set(public_functions())


@pytest.mark.parametrize("name", public_functions())
def test_each_public_function_has_parameters_returns_and_raises(name):
    function = getattr(kavro, name)
    assert function.__doc__, f"{name} has no docstring"
    found = sections(function.__doc__)
    assert function.__doc__.strip().splitlines()[0].strip(), f"{name}: no summary line"
    for heading in ("Returns", "Raises"):
        assert found.get(heading, "").strip(), f"{name}: no {heading} section"
    parameters = list(inspect.signature(function).parameters)
    if parameters:
        listed = set()
        for line in found.get("Parameters", "").splitlines():
            if line and not line[0].isspace():
                listed |= {part.strip() for part in line.split(":")[0].split(",")}
        assert set(parameters) <= listed, f"{name}: undocumented {set(parameters) - listed}"
    import builtins
    for line in found["Raises"].splitlines():
        if line and not line[0].isspace():
            for error in (part.strip() for part in line.split(",")):
                known = getattr(kavro, error, None) or getattr(builtins, error, None)
                assert error == "None" or (isinstance(known, type) and
                                           issubclass(known, BaseException)), \
                    f"{name}: raises {error}, which is no exception"
