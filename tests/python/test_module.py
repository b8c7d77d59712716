"""The module itself: cvar, the method table, registration and attach entries."""
import os
import subprocess
import sys

import pytest

from conftest import run_python


def test_cvar_values_and_order(vt):
    cvar = vt.cvar
    assert cvar.OOV_SCORE == -1000.0 and isinstance(cvar.OOV_SCORE, float)
    assert (cvar.START_TOKEN, cvar.UNK_TOKEN, cvar.END_TOKEN) == ("<s>", "<unk>", "</s>")
    assert str(cvar) == "(END_TOKEN, UNK_TOKEN, START_TOKEN, OOV_SCORE)"
    assert repr(cvar) == "<Swig global variables>"
    assert type(cvar).__name__ == "SwigVarLink"
    # Each read decodes a new copy.
    assert cvar.START_TOKEN is not cvar.START_TOKEN


@pytest.mark.parametrize("name", ["OOV_SCORE", "START_TOKEN", "UNK_TOKEN", "END_TOKEN"])
def test_cvar_is_read_only(vt, name):
    before = getattr(vt.cvar, name)
    with pytest.raises(AttributeError, match=f"^Variable {name} is read-only.$"):
        setattr(vt.cvar, name, 0)
    assert getattr(vt.cvar, name) == before


def test_cvar_unknown_names(vt):
    with pytest.raises(AttributeError, match="^Unknown C global variable 'missing'$"):
        vt.cvar.missing
    with pytest.raises(AttributeError, match="^Unknown C global variable 'missing'$"):
        vt.cvar.missing = 1


def test_method_table(raw):
    entries = [n for n in dir(raw) if callable(getattr(raw, n)) and not n.startswith("__")]
    assert len(entries) == 587
    assert hasattr(raw, "new_PathTrie") and not hasattr(raw, "PathTrie")
    assert hasattr(raw, "cvar")
    for name in ["PathTrie_swiginit", "HotWordsMap_swigregister", "ctc_beam_search_decoder_batch",
                 "DoubleStringPairCompFirstRev", "Scorer_dictionary_set", "BoolVector_capacity"]:
        assert hasattr(raw, name), name


def test_runtime_module_and_capsule(vt):
    runtime = sys.modules["swig_runtime_data5"]
    assert type(runtime.type_pointer_capsule).__name__ == "PyCapsule"
    this = vt.PathTrie().this
    assert type(this).__name__ == "SwigPyObject"
    assert type(this) is runtime.SwigPyObject
    assert repr(this).startswith("<Swig Object of type 'PathTrie *' at 0x")


@pytest.mark.parametrize("call, message", [
    (lambda raw: raw.PathTrie_swiginit(1), "swiginit expected 2 arguments, got 1"),
    (lambda raw: raw.PathTrie_swigregister((1, 2)), "swigregister expected 1 arguments, got 2"),
    (lambda raw: raw.PathTrie_swiginit(object(), 1), None),
])
def test_attach_and_register_argument_counts(raw, vt, call, message):
    if message is None:
        # A proxy that already has a native object refuses a non-SWIG object.
        root = vt.PathTrie()
        with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
            raw.PathTrie_swiginit(root, 1)
        return
    with pytest.raises(TypeError, match=f"^{message}$"):
        call(raw)


def test_unregistered_type_comes_back_bare():
    # Before the proxy module registers PathTrie, entries return bare handles.
    result = run_python("""
        import _vantrel
        root = _vantrel.new_PathTrie()
        child = _vantrel.PathTrie_get_path_trie(root, 3)
        print(type(child).__name__, repr(child).split(' at ')[0])
        import vantrel
        child = _vantrel.PathTrie_get_path_trie(root, 3)
        print(type(child).__name__)
        _vantrel.delete_PathTrie(root)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["SwigPyObject <Swig Object of type 'PathTrie *'", "PathTrie"]


def test_keywords_are_refused(vt):
    with pytest.raises(TypeError):
        vt.map_sent(label_ids=[1], char_list=["a", "b"])
    with pytest.raises(TypeError):
        vt.DoubleVector(n=3)


def test_objects_of_another_module_of_the_runtime(tmp_path):
    # A second extension module built with the same binding runtime shares the type table:
    # its runtime objects are runtime objects here too (appended, attached, compared).
    import shutil
    import sysconfig
    # The swig of the interpreter's own environment, also when that is not on PATH.
    swig = shutil.which("swig", path=os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")]))
    cxx = shutil.which(sysconfig.get_config_var("CXX").split()[0] if sysconfig.get_config_var("CXX") else "c++")
    if swig is None or cxx is None:
        pytest.skip("needs swig and a C++ compiler")
    (tmp_path / "other.i").write_text('%module other\n%include "std_vector.i"\n'
                                      "%template(DoubleVector) std::vector<double>;\n")
    module = tmp_path / ("_other" + sysconfig.get_config_var("EXT_SUFFIX"))
    for command in ([swig, "-c++", "-python", "-o", str(tmp_path / "other_wrap.cxx"), str(tmp_path / "other.i")],
                    [cxx, "-O0", "-shared", "-fPIC", "-I" + sysconfig.get_paths()["include"],
                     str(tmp_path / "other_wrap.cxx"), "-o", str(module)]):
        built = subprocess.run(command, capture_output=True, text=True)
        assert built.returncode == 0, built.stderr
    result = run_python(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import vantrel as vt, _vantrel
        import other
        theirs = other.DoubleVector([1.0])
        root, attached = vt.PathTrie(), vt.PathTrie()
        root.this.append(theirs.this)
        _vantrel.PathTrie_swiginit(attached, other.DoubleVector([2.0]).this)
        print(root.this.next() == theirs.this, root.this == theirs.this, attached.this.next() is not None)
        print(vt.ctc_beam_search_decoder([[0.0]], [[2]], root, True, 4)[0])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True False True", "(0.0, (2,))"]
