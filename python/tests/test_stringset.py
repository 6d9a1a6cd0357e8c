"""The Python module against Python's own set and sorted lists as the model.

Keys in the model are bytes (a str key is its UTF-8 encoding); the set gives keys back as str where
they decode, as bytes otherwise, and as bytes always where asked.
"""

import bisect
import copy
import enum
import os
import pathlib
import pickle
import random
import stat
import tempfile
import threading

import pytest

import stringset
from stringset import DiffSide, FormatError, MappedStringSet, SortedWriter, StringSet

try:
    from hypothesis import given, settings
    from hypothesis import strategies as st
except ImportError:  # the seeded draws below stand in
    given = None


# --- The model ---


def as_bytes(key):
    return key.encode() if isinstance(key, str) else key


def out(key):
    """What the set gives back for the key bytes `key` by default."""
    try:
        return key.decode()
    except UnicodeDecodeError:
        return key


def model_of(keys):
    return sorted({as_bytes(k) for k in keys} - {b""})


# Mapped sets of the draws are files in one directory that lives as long as the tests.
FILES = tempfile.TemporaryDirectory(prefix="stringset-test-")
_made = [0]


def mapped_of(keys):
    """A MappedStringSet of the keys: the file written by a SortedWriter from the sorted model."""
    _made[0] += 1
    path = os.path.join(FILES.name, "%d.sset" % _made[0])
    with SortedWriter(path) as w:
        for k in model_of(keys):
            w.add(k)
    return MappedStringSet(path)


def both_kinds(keys):
    """The keys as a StringSet and as a MappedStringSet: every read must answer alike."""
    return [StringSet(keys), mapped_of(keys)]


# Keys from a few letters and bytes, so that they share prefixes; some str (with non-ASCII code
# points), some bytes that are not UTF-8.
LETTERS = "ab\u00e9\u4e2d"
BYTES = b"ab\x00\xc3\xff"


def draw_key(rng):
    if rng.random() < 0.5:
        return "".join(rng.choice(LETTERS) for _ in range(rng.randrange(6)))
    return bytes(rng.choice(BYTES) for _ in range(rng.randrange(6)))


def draw_keys(rng):
    return [draw_key(rng) for _ in range(rng.randrange(40))]


if given is not None:
    KEY = st.one_of(st.text(alphabet=LETTERS, max_size=6), st.lists(st.sampled_from(BYTES), max_size=6).map(bytes))
    KEYS = st.lists(KEY, max_size=40)


def on_random_sets(check):
    """Runs check(keys_a, keys_b, probes) on random draws: hypothesis's where it is installed, else
    300 draws from fixed seeds."""
    if given is not None:
        return settings(max_examples=300, deadline=None, database=None)(given(KEYS, KEYS, KEYS)(check))

    def run():
        rng = random.Random(20270103)
        for _ in range(300):
            check(draw_keys(rng), draw_keys(rng), draw_keys(rng))

    run.__name__ = check.__name__
    return run


# --- Reads ---


@on_random_sets
def test_reads_match_sorted_list(keys, _other, probes):
    for s in both_kinds(keys):
        check_reads(s, keys, probes)


def check_reads(s, keys, probes):
    model = model_of(keys)
    assert len(s) == len(model) and bool(s) == bool(model)
    assert list(s) == [out(k) for k in model]
    assert list(reversed(s)) == [out(k) for k in reversed(model)]
    assert list(s.keys_as_bytes()) == model
    for k in model:
        assert k in s and out(k) in s
    for i, k in enumerate(model):
        assert s[i] == out(k) and s[i - len(model)] == out(k)
        assert s.keys_as_bytes()[i] == k
    for p in probes + keys:
        pb = as_bytes(p)
        assert (p in s) == (pb in model and pb != b"")
        assert s.rank(p) == bisect.bisect_left(model, pb)
        lo = bisect.bisect_left(model, pb)
        hi = bisect.bisect_right(model, pb)
        assert s.lower_bound(p) == (out(model[lo]) if lo < len(model) else None)
        assert s.upper_bound(p) == (out(model[hi]) if hi < len(model) else None)
        under = [k for k in model if k.startswith(pb)]
        view = s.prefix(p)
        assert len(view) == s.count_prefix(p) == len(under) and bool(view) == bool(under)
        assert list(view) == [out(k) for k in under]
        assert list(reversed(view)) == [out(k) for k in reversed(under)]
        assert list(s.prefix(p, bytes=True)) == under
        if under:
            assert view[0] == out(under[0]) and view[-1] == out(under[-1])
            assert view[len(under) // 2] == out(under[len(under) // 2])
        prefixes = [k for k in model if pb.startswith(k)]
        assert s.prefixes_of(p) == [out(k) for k in prefixes]
        assert s.prefixes_of(p, bytes=True) == prefixes
        assert s.longest_prefix_of(p) == (out(prefixes[-1]) if prefixes else None)
        assert s.longest_prefix_of(p, bytes=True) == (prefixes[-1] if prefixes else None)


@pytest.mark.parametrize(
    "sl",
    [slice(None), slice(2, 5), slice(-3, None), slice(None, None, 2), slice(1, None, 3), slice(None, None, -1),
     slice(-2, 1, -2), slice(5, 2), slice(100, 200), slice(None, None, -3)],
)
def test_slices_pick_as_a_list_does(sl):
    keys = ["k%02d" % i for i in range(13)]
    for s in both_kinds(keys + ["j", "l"]):
        assert s[sl] == (["j"] + keys + ["l"])[sl]
        view = s.prefix("k0")
        assert view[sl] == keys[:10][sl]
        assert s.prefix("k0", bytes=True)[sl] == [k.encode() for k in keys[:10][sl]]


def test_indexes_out_of_range_raise_index_error():
    for s, empty in zip(both_kinds(["a", "b"]), both_kinds([])):
        for i in (2, -3, 10**20, -(10**20)):
            with pytest.raises(IndexError):
                s[i]
        with pytest.raises(IndexError):
            empty[0]
        with pytest.raises(IndexError):
            s.prefix("b")[1]
        with pytest.raises(IndexError):
            s.prefix("c")[0]
        with pytest.raises(TypeError):
            s["a"]
        assert empty[:] == [] and list(reversed(empty)) == [] and list(reversed(empty.prefix("a"))) == []


def test_a_view_holds_its_set_and_answers_membership_under_its_prefix():
    s = StringSet(["ab", "abc", "b"])
    view = s.prefix("ab")
    it = iter(s.prefix("a"))
    del s
    assert list(view) == ["ab", "abc"] and view.prefix == "ab"
    assert "abc" in view and "b" not in view and "a" not in view
    assert next(it) == "ab" and it.__length_hint__() == 1
    assert list(it) == ["abc"]
    assert list(it) == []


# --- Key types ---


def test_str_and_bytes_are_the_same_key():
    s = StringSet(["caf\u00e9", b"caf\xc3\xa9", b"tea"])
    assert len(s) == 2
    assert "caf\u00e9" in s and b"caf\xc3\xa9" in s and "tea" in s
    assert list(s) == ["caf\u00e9", "tea"]
    assert list(s.keys_as_bytes()) == [b"caf\xc3\xa9", b"tea"]


def test_keys_that_are_not_utf8_come_back_as_bytes():
    s = StringSet([b"\xff", b"\xc3", "a", b"a\x00b"])
    assert list(s) == ["a", "a\x00b", b"\xc3", b"\xff"]
    assert s[2] == b"\xc3" and s.lower_bound(b"\xd0") == b"\xff"


def test_the_empty_key_is_never_a_member():
    s = StringSet(["", b"", "a"])
    assert len(s) == 1 and "" not in s
    assert list(s.insert("")) == ["a"] and s.remove("") is s


@pytest.mark.parametrize("bad", [5, None, 1.5, ["a"], bytearray(b"a")])
def test_keys_of_other_types_raise_type_error(bad):
    s = StringSet(["a"])
    with pytest.raises(TypeError):
        bad in s
    with pytest.raises(TypeError):
        s.insert(bad)
    with pytest.raises(TypeError):
        s.prefix(bad)
    with pytest.raises(TypeError):
        StringSet(["a", bad])


def test_a_str_that_cannot_be_encoded_raises_value_error():
    with pytest.raises(ValueError):
        StringSet(["ok", "\ud800"])
    with pytest.raises(ValueError):
        "\udcff" in StringSet(["a"])


def test_construction_takes_any_iterable_once():
    assert list(StringSet(k for k in ["b", "a", "b"])) == ["a", "b"]
    assert list(StringSet("cab")) == ["a", "b", "c"]
    s = StringSet(["x"])
    assert StringSet(s) == s and list(StringSet()) == []
    with pytest.raises(TypeError):
        StringSet(5)


# --- Versions and algebra ---


@on_random_sets
def test_algebra_and_equality_match_python_sets(keys_a, keys_b, _probes):
    """Every pair of kinds: StringSet and MappedStringSet on either side."""
    ma, mb = set(model_of(keys_a)), set(model_of(keys_b))
    want = sorted([(k, DiffSide.ONLY_IN_A) for k in ma - mb] + [(k, DiffSide.ONLY_IN_B) for k in mb - ma])
    for a in both_kinds(keys_a):
        for b in both_kinds(keys_b):
            for got, model in [(a | b, ma | mb), (a & b, ma & mb), (a - b, ma - mb), (b - a, mb - ma),
                               (a ^ b, ma ^ mb)]:
                assert type(got) is StringSet and list(got.keys_as_bytes()) == sorted(model)
            assert (a == b) == (ma == mb) and (a != b) == (ma != mb)
            assert (b == a) == (ma == mb)
            if ma == mb:
                assert hash(a) == hash(b)
            assert list(a.diff(b, bytes=True)) == want
            assert [(k, side) for k, side in a.diff(b)] == [(out(k), side) for k, side in want]


@on_random_sets
def test_versions_keep_their_keys(keys, changes, _probes):
    """Every version made by insert and remove answers as it did when it was made."""
    versions = [(StringSet(keys), set(model_of(keys)))]
    rng = random.Random(len(keys) * 31 + len(changes))
    for key in changes:
        s, model = versions[rng.randrange(len(versions))]
        if rng.random() < 0.5:
            versions.append((s.insert(key), model | ({as_bytes(key)} - {b""})))
        else:
            versions.append((s.remove(key), model - {as_bytes(key)}))
    for s, model in versions:
        assert list(s.keys_as_bytes()) == sorted(model)


def test_equal_sets_of_different_shapes_are_equal_and_hash_alike():
    shrunk = StringSet(["abc", "abd"]).remove("abd")
    fresh = StringSet(["abc"])
    mapped = mapped_of(["abc"])
    assert shrunk == fresh and hash(shrunk) == hash(fresh)
    assert {fresh: 1}[shrunk] == 1
    assert mapped == shrunk and shrunk == mapped and hash(mapped) == hash(shrunk)
    assert {mapped: 1}[shrunk] == 1 and {shrunk: 2}[mapped] == 2
    assert len({fresh, shrunk, mapped, mapped_of(["abc"]), mapped_of(["abd"])}) == 2
    assert mapped != StringSet(["abd"]) and mapped != mapped_of(["ab"]) and mapped != {"abc"}
    assert hash(mapped_of([])) == hash(StringSet())
    assert StringSet(["a"]) != StringSet(["b"])
    assert StringSet(["a"]) != {"a"} and not (StringSet(["a"]) == ["a"])


def test_operators_with_other_types_are_not_implemented():
    for s in both_kinds(["a"]):
        for other in ({"a"}, ["a"], "a"):
            for op in ("__or__", "__and__", "__sub__", "__xor__"):
                assert getattr(s, op)(other) is NotImplemented
            with pytest.raises(TypeError):
                s | other
            with pytest.raises(TypeError):
                s.diff(other)


def test_canonical_gives_the_compact_shape_of_the_same_keys(tmp_path):
    keys = ["k%03d" % i for i in range(300)]
    s = StringSet(keys)
    for k in keys[::2] + keys[1:250:2]:
        s = s.remove(k)
    c = s.canonical()
    assert type(c) is StringSet and c == s and hash(c) == hash(s) and list(c) == keys[251::2]
    assert c.__getstate__() == s.__getstate__() == StringSet(keys[251::2]).__getstate__()
    assert StringSet().canonical() == StringSet()


def test_insert_and_remove_leave_the_set_unchanged():
    s = StringSet(["apple", "banana"])
    more = s.insert("cherry")
    fewer = more.remove("apple")
    assert list(s) == ["apple", "banana"]
    assert list(more) == ["apple", "banana", "cherry"]
    assert list(fewer) == ["banana", "cherry"]
    assert s.remove("kiwi") is s


def test_copies_are_the_set_itself():
    for s in both_kinds(["a"]):
        assert copy.copy(s) is s and copy.deepcopy(s) is s


# --- repr ---


@pytest.mark.parametrize(
    "keys, text",
    [
        ([], "<StringSet of 0 keys>"),
        (["a"], "<StringSet of 1 key: 'a'>"),
        ([b"\xff", "b"], "<StringSet of 2 keys: 'b', b'\\xff'>"),
        (["k%d" % i for i in range(9)], "<StringSet of 9 keys: 'k0', 'k1', 'k2', 'k3', 'k4', ...>"),
    ],
)
def test_repr_shows_the_size_and_the_first_keys(keys, text):
    assert repr(StringSet(keys)) == text


def test_repr_of_views_names_the_prefix():
    s, m = both_kinds(["ab", "abc", "b"])
    assert repr(s.prefix("ab")) == "<KeyView under 'ab' of 2 keys: 'ab', 'abc'>"
    assert repr(s.keys_as_bytes()) == "<KeyView of 3 keys: b'ab', b'abc', b'b'>"
    assert repr(m.prefix("ab")) == "<MappedKeyView under 'ab' of 2 keys: 'ab', 'abc'>"


# --- Pickle and files ---


def test_pickle_round_trips_through_the_file_image():
    s = StringSet(["caf\u00e9", b"\xff\x00", "z" * 300])
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(s, protocol))
        assert again == s and list(again.keys_as_bytes()) == list(s.keys_as_bytes())
    assert pickle.loads(pickle.dumps(StringSet())) == StringSet()


def test_a_mapped_set_pickles_as_a_string_set_of_its_keys():
    m = mapped_of(["caf\u00e9", b"\xff\x00", "z" * 300])
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(m, protocol))
        assert type(again) is StringSet and again == m and hash(again) == hash(m)
        assert list(again.keys_as_bytes()) == list(m.keys_as_bytes())
    assert pickle.loads(pickle.dumps([m, m])) == [m, m]
    assert pickle.loads(pickle.dumps(mapped_of([]))) == StringSet()


def damaged_images():
    image = StringSet(["alpha", "beta", "gamma"]).__getstate__()[0]
    flipped = bytearray(image)
    flipped[len(image) // 2] ^= 0x40
    return image, {
        "cut short": image[:-3],
        "a byte flipped": bytes(flipped),
        "bytes after the image": image + b"x",
        "not an image": b"x" * len(image),
        "empty": b"",
    }


@pytest.mark.parametrize("damage", sorted(damaged_images()[1]))
def test_damaged_pickles_raise_format_error(damage):
    image, damaged = damaged_images()
    bad = damaged[damage]
    with pytest.raises(FormatError) as error:
        StringSet.__new__(StringSet).__setstate__((bad,))  # what unpickling calls
    assert isinstance(error.value, ValueError) and error.value.file == "<pickle>"
    assert error.value.reason in str(error.value)
    if len(bad) == len(image):  # the same damage in a whole pickle
        with pytest.raises(FormatError):
            pickle.loads(pickle.dumps(StringSet(["alpha", "beta", "gamma"])).replace(image, bad))


def test_setstate_of_the_wrong_shape_raises_value_error():
    with pytest.raises(ValueError):
        StringSet.__new__(StringSet).__setstate__(("not bytes",))


@pytest.fixture
def saved(tmp_path):
    """A set and the file it was saved to."""
    rng = random.Random(7)
    keys = {draw_key(rng) for _ in range(500)} | {"w%d" % i for i in range(2000)} | {"w", "w1", "w19", "w199"}
    s = StringSet(keys)
    path = tmp_path / "set.sset"
    s.save(path)
    return s, path


@pytest.mark.parametrize("kind", [str, bytes, pathlib.Path])
def test_save_and_load_take_every_kind_of_path(saved, kind):
    s, path = saved
    name = os.fsencode(path) if kind is bytes else kind(path)
    assert StringSet.load(name) == s
    assert list(MappedStringSet(name)) == list(s)
    s.save(name)
    assert StringSet.load(path) == s


def test_a_mapped_set_reads_as_the_loaded_set(saved):
    s, path = saved
    m = MappedStringSet(path)
    assert len(m) == len(s) and bool(m) and list(m) == list(s)
    assert list(m.keys_as_bytes()) == list(s.keys_as_bytes())
    assert m.to_string_set() == s
    m.verify()
    stats = m.stats()
    assert stats["keys"] == len(s) and stats["image_bytes"] == path.stat().st_size
    assert m.name == str(path) and repr(m).startswith("<MappedStringSet %r of %d keys: " % (str(path), len(s)))
    rng = random.Random(3)
    for p in [draw_key(rng) for _ in range(300)] + ["w1", "w19", "w1999", "w", "", b"\xff", "zzz"]:
        assert (p in m) == (p in s)
        assert m.count_prefix(p) == s.count_prefix(p) == len(m.prefix(p))
        assert list(m.prefix(p)) == list(s.prefix(p))
        assert list(m.prefix(p, bytes=True)) == list(s.prefix(p, bytes=True))
        assert m.lower_bound(p) == s.lower_bound(p)
        assert m.upper_bound(p) == s.upper_bound(p)
        assert m.prefixes_of(p) == s.prefixes_of(p) and m.prefixes_of(p, bytes=True) == s.prefixes_of(p, bytes=True)
        assert m.longest_prefix_of(p) == s.longest_prefix_of(p)
        assert m.longest_prefix_of(p, bytes=True) == s.longest_prefix_of(p, bytes=True)
    assert "w19" in m.prefix("w1") and "w2" not in m.prefix("w1")


def test_a_mapped_set_outlives_its_file_being_replaced(saved, tmp_path):
    s, path = saved
    m = MappedStringSet(path)
    StringSet(["other"]).save(path)  # a rename over the old file: the mapping keeps the old image
    assert m.to_string_set() == s and list(MappedStringSet(path)) == ["other"]


@pytest.mark.parametrize("opener", [StringSet.load, MappedStringSet])
def test_files_that_cannot_be_opened_raise_os_error_with_errno(tmp_path, opener):
    with pytest.raises(FileNotFoundError) as error:
        opener(tmp_path / "missing.sset")
    assert error.value.errno == 2 and error.value.filename == tmp_path / "missing.sset"
    with pytest.raises(IsADirectoryError):
        opener(tmp_path)


def test_a_save_that_fails_raises_os_error_and_leaves_what_was_there(tmp_path):
    s = StringSet(["a"])
    with pytest.raises(FileNotFoundError):
        s.save(tmp_path / "no-such-dir" / "x.sset")
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "inside").write_text("kept")
    with pytest.raises(OSError):
        s.save(tmp_path / "dir")
    assert (tmp_path / "dir" / "inside").read_text() == "kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir"]  # no temporary left behind


def test_save_direct_writes_into_what_is_there_and_the_default_refuses_it(saved, tmp_path):
    s, path = saved
    for obj in (s, MappedStringSet(path)):
        with pytest.raises(OSError):
            obj.save("/dev/null")  # not a regular file: refused and left alone
        obj.save("/dev/null", direct=True)
        target = tmp_path / "direct.sset"
        target.write_bytes(b"x" * (2 * path.stat().st_size))  # longer than the image: truncated
        obj.save(target, direct=True)
        assert target.read_bytes() == path.read_bytes()
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError):
        s.save(fifo)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def test_a_mapped_set_saves_the_image_of_its_keys_even_over_its_own_file(saved, tmp_path):
    s, path = saved
    m = MappedStringSet(path)
    copy_path = tmp_path / "copy.sset"
    m.save(copy_path)
    assert copy_path.read_bytes() == path.read_bytes()
    image = path.read_bytes()
    m.save(path)  # renamed over the file it maps: the mapping keeps the old one
    assert path.read_bytes() == image and list(m) == list(s)


def test_load_refuses_keys_past_max_key_bytes(saved):
    s, path = saved
    total = sum(len(k) for k in s.keys_as_bytes())
    assert MappedStringSet(path).stats()["key_bytes"] == total
    assert StringSet.load(path, max_key_bytes=total) == s
    assert MappedStringSet(path).to_string_set(max_key_bytes=total) == s
    with pytest.raises(ValueError, match="limit"):
        StringSet.load(path, max_key_bytes=total - 1)
    with pytest.raises(ValueError, match="limit"):
        MappedStringSet(path).to_string_set(max_key_bytes=1)
    assert StringSet.load(path, max_key_bytes=0) == s  # 0: no limit but the machine's memory


# --- SortedWriter ---


@pytest.mark.parametrize(
    "keys, added",
    [
        ([], []),
        (["a"], [True]),
        (["", "a", "a", b"a", "ab", "b", "b"], [False, True, False, False, True, True, False]),
        ([b"\x00", b"\x00\x00", "a", "\u00e9", b"\xff", b"\xff\xff"], [True] * 6),
        (["w%05d" % i for i in range(3000)], [True] * 3000),
    ],
)
def test_a_sorted_writer_writes_what_save_writes(tmp_path, keys, added):
    path = tmp_path / "sorted.sset"
    with SortedWriter(path) as w:
        assert [w.add(k) for k in keys] == added
        assert len(w) == sum(added) and not w.finished
    assert w.finished and len(w) == sum(added)
    StringSet(keys).save(tmp_path / "saved.sset")
    assert path.read_bytes() == (tmp_path / "saved.sset").read_bytes()
    assert list(MappedStringSet(path).keys_as_bytes()) == model_of(keys)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["saved.sset", "sorted.sset"]  # no temporaries


def test_a_key_out_of_order_is_refused_and_the_writer_goes_on(tmp_path):
    path = tmp_path / "sorted.sset"
    w = SortedWriter(str(path))
    assert w.add("b")
    for bad in ("a", b"a", "\x00", "a\xff"):
        with pytest.raises(ValueError, match="out of order"):
            w.add(bad)
    with pytest.raises(TypeError):
        w.add(5)
    assert w.add("c") and len(w) == 2
    w.finish()
    assert list(MappedStringSet(path)) == ["b", "c"]
    for call in (lambda: w.add("d"), w.finish):
        with pytest.raises(ValueError, match="finished"):
            call()
    w.abandon()  # nothing once finished: the file stays
    assert list(MappedStringSet(path)) == ["b", "c"]


@pytest.mark.parametrize("how", ["exception", "abandon", "dropped"])
def test_an_abandoned_writer_leaves_the_target_as_it_was(tmp_path, how):
    path = tmp_path / "set.sset"
    StringSet(["old"]).save(path)
    image = path.read_bytes()
    if how == "exception":
        with pytest.raises(KeyError):
            with SortedWriter(path) as w:
                w.add("new")
                raise KeyError("stop")
    else:
        w = SortedWriter(path)
        w.add("new")
        if how == "abandon":
            w.abandon()
        del w
    assert path.read_bytes() == image and os.listdir(tmp_path) == ["set.sset"]


def test_a_writer_whose_target_cannot_be_written_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError) as error:
        SortedWriter(tmp_path / "no-such-dir" / "x.sset")
    assert error.value.filename == tmp_path / "no-such-dir" / "x.sset"
    with pytest.raises(OSError):
        SortedWriter(tmp_path)  # a directory
    with pytest.raises(OSError):
        SortedWriter(tmp_path / "x.sset", scratch=tmp_path / "no-such-dir")
    w = SortedWriter("/dev/null", direct=True, scratch=tmp_path)
    w.add("a")
    w.finish()
    assert os.listdir(tmp_path) == []


def test_a_writer_with_scratch_elsewhere_writes_the_same_file(tmp_path):
    (tmp_path / "scratch").mkdir()
    with SortedWriter(tmp_path / "a.sset", scratch=tmp_path / "scratch") as w:
        for k in ("x", "y", "z"):
            w.add(k)
    assert StringSet.load(tmp_path / "a.sset") == StringSet("xyz")
    assert os.listdir(tmp_path / "scratch") == []


def damage(image, how):
    b = bytearray(image)
    if how == "empty":
        return b""
    if how == "cut short":
        return bytes(b[: len(b) - 5])
    if how == "header only":
        return bytes(b[:64])
    if how == "wrong magic":
        b[0] ^= 0xFF
        return bytes(b)
    if how == "body byte flipped":
        b[len(b) - 10] ^= 0x01
        return bytes(b)
    if how == "trailing bytes":
        return bytes(b) + b"\0"
    raise AssertionError(how)


DAMAGES = ["empty", "cut short", "header only", "wrong magic", "body byte flipped", "trailing bytes"]


@pytest.mark.parametrize("how", DAMAGES)
def test_damaged_files_raise_format_error(saved, tmp_path, how):
    s, path = saved
    bad = tmp_path / "bad.sset"
    bad.write_bytes(damage(path.read_bytes(), how))
    with pytest.raises(FormatError) as error:
        StringSet.load(bad)
    assert error.value.file == str(bad) and str(bad) in str(error.value)
    # A mapped set checks the header when it opens and the rest when asked; its reads never crash.
    try:
        m = MappedStringSet(bad)
    except FormatError:
        return
    list(m)
    list(reversed(m))
    m.count_prefix("w1")
    "w5" in m
    list(m.prefix("w1")), list(reversed(m.prefix("w1"))), m.upper_bound("w1"), m.prefixes_of("w1999")
    m.rank("w5"), m == s, s == m, hash(m), list(m.diff(s)), m | s, m & s, m - s, s ^ m
    for read in (lambda: m[len(m) // 2], lambda: m[-1], lambda: m[::7], lambda: m[::-7], lambda: m.prefix("w1")[3]):
        try:
            read()
        except (FormatError, IndexError):  # a count that the damaged image gets wrong
            pass
    with pytest.raises(FormatError):
        m.verify()
    with pytest.raises(FormatError):
        m.to_string_set()
    with pytest.raises(FormatError):
        pickle.dumps(m)
    with pytest.raises(FormatError):
        m.save(tmp_path / "copy.sset")
    assert not (tmp_path / "copy.sset").exists()


# --- Threads ---


def test_sets_are_shared_between_threads():
    rng = random.Random(11)
    base = StringSet("k%05d" % rng.randrange(100000) for _ in range(20000))
    others = [base.insert("extra%d" % i).remove(base[i * 7]) for i in range(8)]
    mapped = mapped_of(list(base))
    want = [(sorted(set(base) | set(o)), sorted(set(base) & set(o)), sorted(set(base) ^ set(o))) for o in others]
    errors = []

    def work(i):
        try:
            for _ in range(5):
                o = others[i]
                u, n, x = base | o, base & o, base ^ o
                assert (list(u), list(n), list(x)) == want[i]
                assert base != o and len(list(base.diff(o))) == 2
                assert StringSet(list(base)) == base and hash(StringSet(list(o))) == hash(o)
                assert pickle.loads(pickle.dumps(o)) == o
                assert all(k in base for k in base[:200])
                assert list(mapped | o) == want[i][0] and mapped == base and hash(mapped) == hash(base)
                assert list(mapped[:50]) == list(base[:50]) and len(list(mapped.diff(o))) == 2
        except BaseException as e:  # collected for the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_the_words_list():
    """A real word list: every count and listing against a scan of the sorted list."""
    path = os.environ.get("STRINGSET_TEST_WORDS", "/usr/share/dict/words")
    if not os.path.exists(path):
        pytest.skip("no word list")
    with open(path, "rb") as f:
        words = [line.rstrip(b"\r\n") for line in f]
    s = StringSet(words)
    model = model_of(words)
    assert list(s.keys_as_bytes()) == model
    for w in model[:: max(1, len(model) // 300)]:
        for p in (w[:1], w[:2], w[: len(w) // 2 + 1]):
            lo, hi = bisect.bisect_left(model, p), bisect.bisect_left(model, p + b"\xff" * 8)
            assert s.count_prefix(p) == hi - lo
            assert list(s.prefix(p, bytes=True)) == model[lo:hi]


def test_the_module_documents_its_key_types():
    assert "str" in stringset.__doc__ and "bytes=True" in stringset.__doc__
    assert stringset.StringSet.count_prefix.__doc__ and "O(" in stringset.StringSet.count_prefix.__doc__


def test_the_stubs_name_what_the_module_has():
    """stringset.pyi, installed beside the module, against the module itself."""
    import ast

    stub = os.path.join(os.path.dirname(stringset.__file__), "stringset.pyi")
    tree = ast.parse(open(stub, encoding="utf-8").read())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    public = {name for name in dir(stringset) if not name.startswith("_")}
    assert set(classes) == public
    for name, node in classes.items():
        declared = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        declared |= {t.id for n in node.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
        declared |= {t.id for n in node.body if isinstance(n, ast.Assign) for t in n.targets}
        cls = getattr(stringset, name)
        for member in declared:
            assert hasattr(cls, member) or issubclass(cls, BaseException), (name, member)
        own = {m for m in vars(cls) if not m.startswith("_")}
        if not issubclass(cls, (BaseException, enum.Enum)):
            assert own <= declared, (name, own - declared)


def test_the_benchmark_runs_on_a_few_words(tmp_path):
    """bench/python_bench.py on a small word list: every structure it finds lists the same keys."""
    import subprocess
    import sys

    script = pathlib.Path(__file__).resolve().parents[2] / "bench" / "python_bench.py"
    words = tmp_path / "words.txt"
    words.write_text("\n".join(["apple", "apricot", "banana", "café", "peach", "pear", "plum"] +
                               ["w%d" % i for i in range(300)]) + "\n", encoding="utf-8")
    run = subprocess.run([sys.executable, str(script), "--words", str(words), "--rounds", "1", "--prefixes", "50",
                          "--markdown"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "| stringset.StringSet | persistent |" in run.stdout and "| set | mutable |" in run.stdout
