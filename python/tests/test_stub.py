"""The stub _core.pyi against the compiled engine: the same functions, methods and
properties, with the parameters the engine names (pybind11's signatures), in order;
and inspect.signature on the compiled functions, which gives the stub's names and
defaults."""

import ast
import os

import pytest

import vostek

STUB = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vostek", "_core.pyi")


def stub_signatures():
    """{name: [parameter names]} of the stub's functions and its classes' members
    ("Network.name"; properties as None)."""
    tree = ast.parse(open(STUB).read())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = [a.arg for a in node.args.args]
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if not isinstance(member, ast.FunctionDef) or member.name.startswith("_"):
                    continue
                decorators = [ast.unparse(d) for d in member.decorator_list]
                key = node.name + "." + member.name
                if any(d == "property" or d.endswith(".setter") for d in decorators):
                    found[key] = None
                else:
                    args = [a.arg for a in member.args.args]
                    found[key] = args[1:] if args[:1] == ["self"] else args
    return found


def parameters(doc):
    """The parameter names of the first line of a pybind11 docstring, `name(a: T, b: U = 1) -> R`."""
    inside = doc.split("\n", 1)[0].split("(", 1)[1].rsplit(") ->", 1)[0]
    names, depth, start = [], 0, 0
    for i, c in enumerate(inside + ","):
        if c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        if c == "," and depth == 0:
            part = inside[start:i].strip()
            if part:
                names.append(part.split(":")[0].split("=")[0].strip())
            start = i + 1
    return names


def engine_signatures(core):
    found = {}
    for name in dir(core):
        value = getattr(core, name)
        if callable(value) and not isinstance(value, type) and not name.startswith("_"):
            found[name] = parameters(value.__doc__)
    for type_name in dir(core):
        kind = getattr(core, type_name)
        if not isinstance(kind, type) or type_name.startswith("_"):
            continue
        for name, member in vars(kind).items():
            if name.startswith("_"):
                continue
            if isinstance(member, property):
                found[type_name + "." + name] = None
            else:
                names = parameters(getattr(kind, name).__doc__)
                found[type_name + "." + name] = names[1:] if names[:1] == ["self"] else names
    return found


def test_the_stub_names_what_the_engine_has(core):
    assert stub_signatures() == engine_signatures(core)


def test_the_package_carries_its_types():
    folder = os.path.dirname(os.path.abspath(vostek.__file__))
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    assert os.path.isfile(os.path.join(folder, "_core.pyi"))
    assert vostek.__version__ == open(os.path.join(os.path.dirname(STUB), "..", "..", "VERSION")).read().strip()


def stub_defaults():
    """{name: [(parameter, default or inspect's empty)]} of the stub's functions and Network's methods."""
    import inspect

    tree = ast.parse(open(STUB).read())
    found = {}

    def parameters(node, skip_self):
        args = node.args.args
        defaults = [inspect.Parameter.empty] * (len(args) - len(node.args.defaults))
        defaults += [ast.literal_eval(d) for d in node.args.defaults]
        pairs = [(a.arg, d) for a, d in zip(args, defaults)]
        return pairs[1:] if skip_self and pairs[:1] and pairs[0][0] == "self" else pairs

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = parameters(node, False)
        elif isinstance(node, ast.ClassDef) and node.name == "Network":
            for member in node.body:
                decorators = [ast.unparse(d) for d in getattr(member, "decorator_list", [])]
                if (isinstance(member, ast.FunctionDef) and not member.name.startswith("__")
                        and decorators in ([], ["staticmethod"])):
                    found["Network." + member.name] = parameters(member, True)
    return found


def test_inspect_reads_the_compiled_functions_signatures(core):
    import inspect

    network = core.Network.from_sizes([2, 1])
    for name, expected in stub_defaults().items():
        owner, _, attribute = name.rpartition(".")
        # A method is asked of an instance (self bound), a function of the module.
        function = getattr(network if owner else core, attribute)
        signature = inspect.signature(function)
        assert [(p.name, p.default) for p in signature.parameters.values()] == expected, name
    assert str(inspect.signature(core.Network.predict)) == "(self, /, X, normalization=0, threads=None)"
    assert core.Network.predict.__doc__.startswith("predict(self: vostek._core.Network, X: ")
