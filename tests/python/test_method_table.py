"""Every entry of the extension's method table, found from the module itself.

The entries and their parameter types come from `_vantrel`: its functions, the
argument counts and types that its own error messages name, and the prototypes
that its overload messages list. Only how to build a value of each type is
written here (Values). So an entry added later, or one whose checks were
forgotten, is walked like the others:
  - a borrowed object that an entry returns cannot take ownership;
  - a destroyed object is refused with ValueError at every position that takes
    a native object, in every form;
  - a PathTrie object whose node no longer exists is refused at every position
    that takes a PathTrie.
"""
import re

import pytest

from conftest import WORD_ALPHABET, WORD_ARPA


class Probe:
    """An argument that no parameter accepts: its error names the parameter's type."""


def split_params(text):
    params, depth, current = [], 0, ""
    for ch in text:
        depth += ch == "<"
        depth -= ch == ">"
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    return params + ([current.strip()] if current.strip() else [])


def error_of(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the text is what is read here
        cause = e.__cause__ or e.__context__
        return (str(cause) + "\n" if cause else "") + str(e)
    return ""


def arg_type(text, position):
    found = re.search(rf"argument {position} of type '(.*?)'(\n|$)", text)
    return found.group(1) if found else None


# Container classes by the C++ type that the module's messages name.
CONTAINERS = {
    "double": "DoubleVector", "int": "IntVector", "std::string": "StringVector", "float": "FloatVector",
    "bool": "BoolVector", "PathTrie *": "TrieVector", "std::vector< double >": "VectorOfStructVectorDouble",
    "std::vector< int >": "VectorOfStructVectorInt", "std::pair< float,std::vector< int > >": "PairFloatVectorVector",
    "std::pair< double,std::vector< int > >": "PairDoubleVectorVector",
    "std::vector< std::pair< double,std::vector< int > > >": "PairDoubleVectorVector2",
    "std::vector< std::vector< double > >": "DoubleVector3", "std::vector< std::vector< int > >": "IntVector3",
}
# One element of each container class, as Python gives it.
ELEMENTS = {
    "DoubleVector": 1.0, "IntVector": 1, "StringVector": "a", "FloatVector": 1.0, "BoolVector": True,
    "VectorOfStructVectorDouble": [1.0], "VectorOfStructVectorInt": [1], "PairFloatVectorVector": (1.0, [1]),
    "PairDoubleVectorVector": (1.0, [1]), "PairDoubleVectorVector2": [(1.0, [1])], "DoubleVector3": [[1.0]],
    "IntVector3": [[1]], "TrieVector": None,
}


def simplify(text):
    """A type text with allocators, hashers, const, & and * left out (PathTrie * keeps its *)."""
    for extra in (",std::allocator< ", ",std::hash< ", ",std::equal_to< "):
        while extra in text:
            start = text.index(extra)
            depth, end = 0, start + len(extra) - 2
            for end in range(start + len(extra) - 2, len(text)):
                depth += text[end] == "<"
                depth -= text[end] == ">"
                if depth == 0:
                    break
            text = text[:start] + text[end + 1:]
    text = re.sub(r"\s*&$", "", text.replace(" const", "").replace("const ", "").strip())
    return text if text == "PathTrie *" else re.sub(r"\s*\*$", "", text).strip()


class Values:
    """Builds a valid value for a parameter type; keeps what the values depend on alive."""

    def __init__(self, vt):
        self.vt, self.keep = vt, []

    @staticmethod
    def native_class(text):
        """The proxy class of a type text, or None for a plain value."""
        text = simplify(text)
        named = {"PathTrie": "PathTrie", "PathTrie *": "PathTrie", "Scorer": "Scorer",
                 "HotWordsScorer": "HotWordsScorer", "RetriveStrEnumerateVocab": "RetriveStrEnumerateVocab",
                 "swig::SwigPyIterator": "SwigPyIterator", "SwigPyIterator": "SwigPyIterator",
                 "std::pair< float,std::vector< int > >": "Pair",
                 "std::unordered_map< std::string,float >": "HotWordsMap"}
        if text in named:
            return named[text]
        found = re.fullmatch(r"std::vector< (.*) >", text)
        return CONTAINERS.get(found.group(1)) if found else None

    def make(self, name):
        """A live object of a proxy class."""
        vt = self.vt
        if name == "PathTrie":
            return vt.PathTrie()
        if name == "Scorer":
            return vt.Scorer(1.0, 0.5, WORD_ARPA, WORD_ALPHABET)
        if name == "HotWordsScorer":
            return vt.HotWordsScorer({"ab": 1.0}, WORD_ALPHABET)
        if name == "RetriveStrEnumerateVocab":
            return vt.RetriveStrEnumerateVocab()
        if name == "Pair":
            return vt.Pair(1.0, [1, 2])
        if name == "HotWordsMap":
            return vt.HotWordsMap({"a": 1.0, "b": 2.0})
        if name == "SwigPyIterator":
            owner = vt.IntVector([1, 2, 3])
            self.keep.append(owner)
            it = owner.begin()
            it += 1
            return it
        if name == "TrieVector":
            root = vt.PathTrie()
            self.keep.append(root)
            return vt.TrieVector([root, root])
        return getattr(vt, name)([ELEMENTS[name]] * 2)

    def value(self, text, self_object):
        """A valid value of a parameter type; NotImplemented for one Python cannot build."""
        vt, plain = self.vt, simplify(text)
        native = self.native_class(text)
        if native is not None:
            return self.make(native)
        if plain in ("int", "size_t", "ptrdiff_t", "bool") or plain.endswith(("::difference_type", "::size_type")):
            return False if plain == "bool" else 0
        if plain in ("double", "float"):
            return 0.0
        if plain == "SWIGPY_SLICEOBJECT":
            return slice(0, 1)
        container = self.native_class(plain.rsplit("::", 1)[0]) if "::" in plain else None
        if plain.endswith("::iterator"):
            if type(self_object).__name__ != container:
                self_object = self.make(container)
                self.keep.append(self_object)
            return self_object.begin()
        if plain.endswith(("::key_type", "std::string")):
            return "a"
        if plain.endswith("::mapped_type"):
            return 1.0
        if plain.endswith("::value_type"):
            # As the container gives it (an element handle, for PairDoubleVectorVector).
            owner = self.make(container)
            self.keep.append(owner)
            return owner[0]
        # Opaque types that nothing in the module produces.
        if plain in ("lm::WordIndex", "StringPiece", "fst::StdVectorFst", "void",
                     "std::shared_ptr< fst::SortedMatcher< fst::StdVectorFst > >", "PyObject **",
                     "std::pair< int,double >", "std::pair< std::string,double >",
                     "std::pair< double,std::string >"):
            return NotImplemented
        raise AssertionError(f"no value for the parameter type {text!r}: add it to Values.value")


def entry_forms(raw):
    """{entry name: [[parameter type text, ...] for each form]} for every entry but registration and attach."""
    forms = {}
    for name in sorted(dir(raw)):
        entry = getattr(raw, name)
        if not callable(entry) or name.startswith("_") or name.endswith(("_swigregister", "_swiginit")):
            continue
        text = error_of(lambda: entry(*[Probe()] * 20))
        if text == "" and error_of(lambda: entry(Probe(), Probe())) == "":
            # A binary operator answers NotImplemented, not an error: self of its class,
            # and the other operand found by trying.
            forms[name] = [[name.split("_")[0] + " *", OPERAND]]
        elif "takes no arguments" in text:
            forms[name] = [[]]
        elif "takes exactly one argument" in text:
            forms[name] = [[arg_type(error_of(lambda: entry(Probe())), 1)]]
        elif "at most" in text:
            forms[name] = []
            for prototype in re.findall(r"^    (.*)$", text, re.M):
                head, params = prototype.split("(", 1)
                params = split_params(params.rsplit(")", 1)[0])
                if "::" in head and not name.startswith("new_"):
                    params = [head.rsplit("::", 1)[0] + " *"] + params
                forms[name].append(params)
        else:
            count = re.search(r"expected (\d+) arguments", text)
            assert count, (name, text)
            forms[name] = [[None] * int(count.group(1))]
    return forms


@pytest.fixture(scope="module")
def forms(raw):
    return entry_forms(raw)


OPERAND = "the other operand"


def valid_args(values, entry, params):
    """Arguments that convert for each parameter, the types of one-form entries read from
    their errors one position at a time; None when a parameter cannot be built from Python."""
    args, types = [], list(params)
    for i, text in enumerate(types):
        if text is OPERAND:
            for candidate in (1, values.make(values.native_class(types[0]))):
                try:
                    answer = entry(*args, candidate)
                except Exception:  # noqa: BLE001 - converted, then failed: the operand type fits
                    answer = None
                if answer is not NotImplemented:
                    types[i] = "int" if candidate == 1 else types[0]
                    args.append(candidate)
                    break
            continue
        if text is None:
            text = types[i] = arg_type(error_of(lambda: entry(*args, *[Probe()] * (len(types) - i))), i + 1)
            assert text is not None, (entry, i + 1, "its error names no type")
        made = values.value(text, args[0] if args else None)
        if made is NotImplemented:
            return None, types
        args.append(made)
    return args, types


def destroyed(vt, values, name):
    obj = values.make(name)
    obj.__swig_destroy__(obj)
    return obj


def stale_nodes(vt):
    """A node object after a decode pruned its node, and a root object read from a
    TrieVector after its root was freed and its address taken by a new root."""
    root = vt.PathTrie()
    node = root.get_path_trie(5)
    vt.ctc_beam_search_decoder([[0.0]], [[2]], root, True, 2)
    first = vt.PathTrie()
    read = vt.TrieVector([first])[0]
    del first
    return [node, read], [root, vt.PathTrie()]


def walk(vt, forms, check):
    raw = vt._vantrel
    """Calls check(entry name, entry, form types, valid args) for every form that can be built."""
    for name, entry_forms_ in forms.items():
        for params in entry_forms_:
            values = Values(vt)
            args, types = valid_args(values, getattr(raw, name), params)
            if args is not None:
                check(name, getattr(raw, name), types, args, values)


REFUSED = re.compile(r"in method '(\w+)', (argument (\d+)|an item of an argument)")


def is_method(name, first_type):
    """A method's first parameter is the object of the class that the entry is named after."""
    return not name.startswith(("new_", "delete_")) and name.split("_")[0] == Values.native_class(first_type)


# What each walk puts at a position of a native type, and the words of its refusal.
SUBSTITUTES = {
    "destroyed object": (lambda vt, values, native, stale: [destroyed(vt, values, native)],
                         "the object was destroyed"),
    "stale node": (lambda vt, values, native, stale: stale if native == "PathTrie" else [],
                   "the PathTrie node no longer exists"),
}


@pytest.mark.parametrize("kind", SUBSTITUTES)
def test_refused_at_every_position_of_a_native_type(vt, forms, kind):
    substitutes, words = SUBSTITUTES[kind]
    stale, _alive = stale_nodes(vt)  # _alive: the roots the stale objects were read from
    missed = []

    def check(name, entry, types, args, values):
        for position, text in enumerate(types):
            native = values.native_class(text)
            if native is None or name.startswith("delete_"):
                continue
            for bad in substitutes(vt, values, native, stale):
                try:
                    # An operator answers NotImplemented, which Python turns into TypeError.
                    if entry(*args[:position], bad, *args[position + 1:]) is NotImplemented:
                        continue
                except Exception as e:  # noqa: BLE001 - any other outcome is reported below
                    if isinstance(e, ValueError) and words in str(e):
                        continue
                    # The object a method is called on keeps the null-reference TypeError.
                    if position == 0 and is_method(name, text) and isinstance(e, TypeError) and \
                            str(e).startswith("invalid null reference"):
                        continue
                    missed.append((name, position + 1, f"{type(e).__name__}: {str(e)[:80]}"))
                else:
                    missed.append((name, position + 1, "accepted"))

    walk(vt, forms, check)
    assert missed == [], "\n".join(map(str, missed))


def test_borrowed_results_cannot_take_ownership(vt, forms):
    taken, borrowed = [], set()

    def check(name, entry, types, args, values):
        try:
            result = entry(*args)
        except Exception:  # noqa: BLE001 - a call that a valid-looking argument cannot make
            return
        this = getattr(result, "this", result)
        if type(this).__name__ != "SwigPyObject" or this.own():
            return
        borrowed.add(name)
        for take in (lambda: setattr(result, "thisown", True), lambda: this.own(True), this.acquire):
            try:
                take()
            except ValueError:
                pass
            if this.own():
                taken.append(name)
                this.disown()

    walk(vt, forms, check)
    assert taken == []
    # The walk reached the kinds of entries that hand out borrowed objects.
    assert {"HotWordsScorer_hotwords_dict_get", "Pair_second_get", "PathTrie_get_path_trie",
            "SwigPyIterator_incr", "TrieVector___getitem__", "PairDoubleVectorVector_front"} <= borrowed
