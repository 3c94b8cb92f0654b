"""The extension's type stubs (python/tavro/_tavro.pyi) against the extension itself: the same
names, and for every function, method and property the same parameters (names, kinds, defaults)
and types, where the extension states one; and mypy, strict, over the package and the examples."""

import ast
import os
import subprocess

import tavro._tavro as extension
from support import BUILD_TREE, ROOT

STUB = ROOT / "python" / "tavro" / "_tavro.pyi"
# Members pybind11 gives every class, which no stub declares.
IMPLICIT = {"__init__", "__doc__", "__module__", "__repr__", "__dict__", "__weakref__", "_pybind11_conduit_v1_"}


def runtime_signature(name, function):
    """The signature pybind11 writes as the first line of a docstring, as a parsed `def`."""
    line = (function.__doc__ or "").lstrip("\n").splitlines()[0]
    if line.startswith("("):  # a property's getter: "(self: X) -> T"
        line = name + line
    return ast.parse("def " + line + ": ...").body[0]


def stub_members(node):
    """The stub's names in a module or class; a property's setter under "NAME.setter"."""
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef) and [ast.unparse(d) for d in item.decorator_list] == [item.name + ".setter"]:
            members[item.name + ".setter"] = item
        elif isinstance(item, (ast.FunctionDef, ast.ClassDef)):
            members[item.name] = item
        elif isinstance(item, ast.AnnAssign):
            members[item.target.id] = item
    return members


def runtime_members(cls):
    return {n: v for n, v in vars(cls).items() if n not in IMPLICIT}


def covers(runtime, stub):
    """Whether the stub's annotation says what the extension's does, or more precisely where the
    extension says only `object`, a bare `list` or `numpy.ndarray`."""
    if runtime is None or stub is None:
        return runtime is None and stub is None
    return covers_text(ast.unparse(runtime), ast.unparse(stub))


def covers_text(runtime, stub):
    runtime = runtime.replace("tavro._tavro.", "")
    for generic in ("List", "Tuple", "Dict"):
        runtime = runtime.replace(generic + "[", generic.lower() + "[")
    if runtime in ("object", stub):
        return True
    if runtime == "numpy.ndarray":
        return stub.startswith("numpy.typing.NDArray[")
    if runtime in ("list", "dict", "tuple"):
        return stub.startswith(runtime + "[")
    for wrapper in ("Optional[", "list["):
        if runtime.startswith(wrapper) and stub.startswith(wrapper):
            return covers_text(runtime[len(wrapper):-1], stub[len(wrapper):-1])
    return False


def parameters(function):
    a = function.args
    defaults = [None] * (len(a.args) - len(a.defaults)) + a.defaults
    listed = [(p.arg, "positional", p.annotation, d) for p, d in zip(a.args, defaults)]
    if a.vararg:
        listed.append(("*", "variadic", a.vararg.annotation, None))
    listed += [(p.arg, "keyword", p.annotation, d) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return listed


def differences(where, runtime, stub, method, names=True):
    """What the stub's `def` says otherwise than the extension's signature (of a method: after
    `self`, which pybind11 names `arg0` in a property's getter); without `names`, as for a
    setter's value, only the parameters' kinds and types."""
    found = []
    ours, theirs = parameters(runtime)[method:], parameters(stub)[method:]
    if [(n if names else "", k) for n, k, _, _ in ours] != [(n if names else "", k) for n, k, _, _ in theirs]:
        return ["%s: parameters %s in the extension, %s in the stub"
                % (where, [n for n, *_ in ours], [n for n, *_ in theirs])]
    for (name, kind, annotation, default), (_, _, stub_annotation, stub_default) in zip(ours, theirs):
        if (default and ast.dump(default)) != (stub_default and ast.dump(stub_default)):
            found.append("%s: default of %s" % (where, name))
        if kind != "variadic" and not covers(annotation, stub_annotation):
            found.append("%s: type of %s is %s, the stub says %s"
                         % (where, name, ast.unparse(annotation), stub_annotation and ast.unparse(stub_annotation)))
    if not covers(runtime.returns, stub.returns):
        found.append("%s: returns %s, the stub says %s" % (where, ast.unparse(runtime.returns), ast.unparse(stub.returns)))
    return found


def compare(where, runtime_items, stub_items, method=False):
    found = []
    setters = {n: v for n, v in stub_items.items() if n.endswith(".setter")}
    stub_items = {n: v for n, v in stub_items.items() if n not in setters}
    missing, extra = sorted(set(runtime_items) - set(stub_items)), sorted(set(stub_items) - set(runtime_items))
    if missing or extra:
        found.append("%s: the stub lacks %s and has %s that the extension does not" % (where, missing, extra))
    for name in sorted(set(runtime_items) & set(stub_items)):
        value, stub = runtime_items[name], stub_items[name]
        place = "%s.%s" % (where, name)
        if isinstance(value, type) and issubclass(value, BaseException):
            bases = [ast.unparse(b) for b in stub.bases]
            if bases != [b.__name__ for b in value.__bases__]:
                found.append("%s: bases %s, the stub says %s" % (place, [b.__name__ for b in value.__bases__], bases))
        elif isinstance(value, type):
            found += compare(place, runtime_members(value), stub_members(stub), method=True)
        elif isinstance(value, property):
            if not isinstance(stub, ast.FunctionDef) or [ast.unparse(d) for d in stub.decorator_list] != ["property"]:
                found.append("%s: a property in the extension" % place)
            else:
                found += differences(place, runtime_signature(name, value.fget), stub, method)
                setter = setters.get(name + ".setter")
                if (value.fset is None) != (setter is None):
                    found.append("%s: %s in the extension" % (place, "read-only" if value.fset is None else "settable"))
                elif setter is not None:
                    found += differences(place + ".setter", runtime_signature(name, value.fset), setter, method, names=False)
        elif callable(value):
            if not isinstance(stub, ast.FunctionDef):
                found.append("%s: a function in the extension" % place)
            else:
                found += differences(place, runtime_signature(name, value), stub, method)
        elif not isinstance(stub, ast.AnnAssign) or ast.unparse(stub.annotation) != type(value).__name__:
            found.append("%s: a %s in the extension" % (place, type(value).__name__))
    return found


def test_the_stubs_declare_every_name_of_the_extension_with_its_signature():
    module = ast.parse(STUB.read_text())
    public = {n: v for n, v in vars(extension).items() if not n.startswith("__") or n == "__version__"}
    assert compare("tavro._tavro", public, stub_members(module)) == []


def test_the_package_and_the_examples_pass_strict_mypy():
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    result = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"),
                             "--cache-dir", str(BUILD_TREE / "mypy-cache"), "python/tavro", "examples/python"],
                            cwd=ROOT, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
