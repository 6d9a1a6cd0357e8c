#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target into fuzz/corpus/ (or the folder given).

Each seed is a short, readable program in the input format that Operations.hpp describes: the
scenarios the set must get right, the awkward bytes, wide and deep nodes, in-place changes of
values that are shared and not shared, removals that leave single-entry nodes, walks, bounds and
prefix queries, versions meeting in ==, diff and the set operations, batch updates, and random
programs of every operation. Inputs that fuzzing
found faulty are kept beside them as files named crash-*, which this script leaves alone.
Run: python3 fuzz/make_corpus.py
"""
import enum
import os
import random
import sys

# The operations by their names in Operations.hpp (STRINGSET_FUZZ_OPERATIONS), in the same order.
OPERATIONS = ["Insert", "InsertMove", "Remove", "RemoveMove", "Exists", "Prefix", "FromList", "Equal", "Assign",
              "Drain", "Failing", "Iterate", "Bounds", "CountPrefix", "PrefixRange", "LongestPrefixOf",
              "PrefixesOf", "Rank", "Nth", "EqualKeys", "Diff", "Union", "Intersection", "Difference",
              "InsertAll", "RemoveAll", "FailingCombine"]
Op = enum.IntEnum("Op", OPERATIONS, start=0)
FLAG = 0x80
ALPHABET = [b"a", b"b", b"c", b"d", b"\x00", b"\x7f", b"\x80", b"\xff"]


def lit(key):
    """A key given byte for byte (at most 63 bytes)."""
    if isinstance(key, str):
        key = key.encode("latin-1")
    assert len(key) < 64
    return bytes([len(key) << 2]) + key


def alpha(*symbols):
    """A key of alphabet symbols, by index (at most 15)."""
    assert len(symbols) < 16
    return bytes([(len(symbols) << 2) | 1]) + bytes(symbols)


def long_key(n, pattern):
    """A key of 16 + (n - 16) * 8 bytes: one symbol repeated, ending in another."""
    assert 16 <= n < 64
    return bytes([(n << 2) | 1, pattern])


def member(index, edit=0, arg=0):
    """A stored key of the source picked by index; edit 0 as it is, 1 shortened, 2 extended, 3 last byte
    replaced (arg: how many bytes to drop for 1, the alphabet index for 2 and 3)."""
    if edit == 1:
        return bytes([((arg << 2 | 1) << 2) | 2, index])
    head = bytes([(edit << 2) | 2, index])
    return head + (bytes([arg]) if edit in (2, 3) else b"")


def exact(index):
    return bytes([3, index])


def op(kind, src, dst, flag=False):
    return bytes([kind | (FLAG if flag else 0), src, dst])


def insert(src, dst, key, move=False, consume=False):
    return op(Op.InsertMove if move else Op.Insert, src, dst, consume) + key


def remove(src, dst, key, move=False, consume=False):
    return op(Op.RemoveMove if move else Op.Remove, src, dst, consume) + key


def exists(src, key, extra=0):
    return op(Op.Exists, src, 0) + key + bytes([extra])


def prefix(src, key):
    return op(Op.Prefix, src, 0) + key


def from_list(dst, keys, init_list=False, src=0):
    assert len(keys) < 8
    return op(Op.FromList, src, dst, init_list) + bytes([len(keys)]) + b"".join(keys)


def equal(a, b):
    return op(Op.Equal, a, b)


def assign(src, dst):
    return op(Op.Assign, src, dst)


def drain(src, dst, count, turn=0):
    return op(Op.Drain, src, dst) + bytes([count, turn])


def failing(src, dst, form, countdown, key):
    """Form 0 insert, 1 insert in place, 2 remove, 3 remove in place, 4 fromList; the countdown-th
    allocation (1 = the first) fails."""
    return op(Op.Failing, src, dst) + bytes([form, countdown - 1]) + key


def iterate(src, at=0, backward=False):
    """Walks src forward (or backward) against its keys; at position at % (n + 1) steps back and forth."""
    return op(Op.Iterate, src, 0, backward) + bytes([at])


def bounds(src, key):
    return op(Op.Bounds, src, 0) + key


def count_prefix(src, key):
    return op(Op.CountPrefix, src, 0) + key


def prefix_range(src, key, backward=False):
    return op(Op.PrefixRange, src, 0, backward) + key


def longest_prefix(src, key, tail=0):
    """The text is the key and tail % 4 alphabet symbols (tail >> 2, tail >> 3, ... pick them)."""
    return op(Op.LongestPrefixOf, src, 0) + key + bytes([tail])


def prefixes_of(src, key, tail=0):
    return op(Op.PrefixesOf, src, 0) + key + bytes([tail])


def rank(src, key):
    return op(Op.Rank, src, 0) + key


def nth(src, index, past_end=False):
    """nth(index % (n + 1)), or with past_end nth(n + index)."""
    return op(Op.Nth, src, 0, past_end) + bytes([index])


def equal_keys(a, b):
    return op(Op.EqualKeys, a, b)


def diff(a, b, stop=None):
    """diff(a, b); with stop, the visitor stops the walk at report stop % (reports) + 1."""
    return op(Op.Diff, a, b, stop is not None) + bytes([stop or 0])


def combine(kind, src, other, dst):
    """dst = setUnion / setIntersection / setDifference (kind Op.Union, ...) of src and other."""
    return op(kind, src, dst) + bytes([other])


def union(src, other, dst):
    return combine(Op.Union, src, other, dst)


def intersection(src, other, dst):
    return combine(Op.Intersection, src, other, dst)


def difference(src, other, dst):
    return combine(Op.Difference, src, other, dst)


def key_list(keys):
    assert len(keys) < 8
    return bytes([len(keys)]) + b"".join(keys)


def insert_all(src, dst, keys, init_list=False):
    """The range is an initializer list with init_list and at most three keys, otherwise by len % 3 a
    vector of strings, a vector of views or a filter view."""
    return op(Op.InsertAll, src, dst, init_list) + key_list(keys)


def remove_all(src, dst, keys, init_list=False):
    return op(Op.RemoveAll, src, dst, init_list) + key_list(keys)


def failing_combine(src, other, dst, form, countdown, keys=()):
    """Form 0 union, 1 intersection, 2 difference with other, 3 insertAll, 4 removeAll of the keys; the
    countdown-th allocation (1 = the first) fails."""
    out = op(Op.FailingCombine, src, dst) + bytes([form, countdown - 1, other])
    return out + (key_list(list(keys)) if form >= 3 else b"")


def lits(*keys):
    return [lit(k) for k in keys]


SEEDS = {}


def seed(name):
    def register(fn):
        SEEDS[name] = fn()
        return fn

    return register


@seed("exists-scenario")
def _():
    out = from_list(0, lits("abc", "abde"))
    for k in ["abc", "abde", "a", "ab", "abcd", "abce", "x", ""]:
        out += exists(0, lit(k))
    return out


@seed("prefix-scenario")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx"))
    for k in ["a", "x", "ab", "abc", "abcc", "abx", "abd", "abde", "abdx", "abq", "abxxy", ""]:
        out += prefix(0, lit(k))
    return out


@seed("remove1")
def _():
    return from_list(0, lits("a", "ab", "abc")) + remove(0, 1, lit("a")) + exists(1, lit("ab")) + exists(1, lit("abc"))


@seed("remove2")
def _():
    return (from_list(0, lits("a", "ab", "abc", "abd")) + remove(0, 1, lit("ab")) + exists(1, lit("a"))
            + prefix(1, lit("ab")) + equal(0, 1))


@seed("remove3-empty-and-back")
def _():
    return (from_list(0, lits("abc")) + remove(0, 1, lit("abc")) + equal(1, 2) + insert(1, 1, lit("abc"))
            + equal(0, 1) + remove(1, 1, lit("abc"), move=True))


@seed("remove4")
def _():
    return from_list(0, lits("abc", "abcd")) + remove(0, 1, lit("abc")) + exists(1, lit("abcd")) + equal(0, 1)


@seed("remove5-chain")
def _():
    out = from_list(0, lits("abc", "ab", "ade", "abcde", "x"))
    out += remove(0, 1, lit("xy")) + remove(0, 1, lit("abcd")) + equal(0, 1)
    for k in ["abcde", "x", "abc"]:
        out += remove(0, 0, lit(k))
    return out + exists(0, lit("ab")) + exists(0, lit("ade")) + remove(0, 0, lit("ab")) + remove(0, 0, lit("ade"))


@seed("remove-misses")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx"))
    for k in ["x", "abe", "abd", "ade", "abcd", "ab", "", "a", "abxxx", "abx\x00"]:
        out += remove(0, 1, lit(k)) + remove(0, 2, lit(k), move=True)
    return out


@seed("remove-worked-rows")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx"))
    for slot, k in [(1, "abde"), (2, "abx"), (3, "abxx")]:
        out += remove(0, slot, lit(k)) + prefix(slot, lit("ab"))
    return out + equal(1, 2) + equal(2, 3) + remove(3, 3, lit("abx")) + remove(2, 2, lit("abxx"))


@seed("single-entry-not-merged")
def _():
    return (from_list(0, lits("abc", "abd")) + remove(0, 1, lit("abc")) + from_list(2, lits("abd"))
            + equal(1, 2) + remove(1, 1, lit("abd")) + equal(1, 3))


@seed("keynode-becomes-leaf-and-node")
def _():
    return (from_list(0, lits("a", "ab", "abc")) + remove(0, 1, lit("abc")) + remove(0, 2, lit("ab"))
            + remove(2, 2, lit("abc")) + insert(2, 2, lit("abc")) + insert(1, 1, lit("ab")) + equal(1, 2))


@seed("insert-shapes")
def _():
    out = insert(0, 0, lit("abc")) + insert(0, 1, lit("ab")) + insert(0, 2, lit("abd"))
    out += insert(2, 3, lit("ab")) + insert(0, 4, lit("abcd")) + from_list(5, lits("abd", "abc"))
    return out + equal(2, 5) + insert(3, 3, lit("abd")) + equal(2, 3) + insert(4, 4, lit(""))


@seed("insert-order-root-entries")
def _():
    out = b""
    for k in ["m", "a", "z", "\x80", "\x00", "\xff", "\x7f", "n"]:
        out += insert(0, 0, lit(k), move=True)
    return out + from_list(1, lits("\xff", "\x00", "\x80", "\x7f", "a", "m", "z")) + insert(1, 1, lit("n")) + equal(0, 1)


@seed("awkward-bytes")
def _():
    keys = lits("\x00", "\x00\x00", "a\x00b", "a\x7f", "a\x80", "a\xff", "\xff\xff")
    out = from_list(0, keys) + prefix(0, lit("a")) + prefix(0, lit("\x00")) + prefix(0, lit(""))
    out += exists(0, lit("a\x00")) + remove(0, 1, lit("\x00")) + prefix(1, lit("\x00"))
    return out + remove(1, 1, lit("\x00\x00")) + remove(1, 1, lit("a\x80"), move=True) + prefix(1, lit("a"))


@seed("alphabet-mix")
def _():
    out = from_list(0, [alpha(0, 1, 4), alpha(0, 1, 5), alpha(0, 1, 6), alpha(0, 1, 7), alpha(0, 1)])
    out += from_list(1, [alpha(7, 7, 0), alpha(4), alpha(4, 4, 4, 4)])
    for i in range(5):
        out += exists(0, member(i, 2, i)) + prefix(0, member(i, 1, 0)) + remove(0, 2, member(i))
    return out + equal(0, 1)


@seed("in-place-unshared")
def _():
    out = from_list(0, lits("abc", "abd", "xyz"))
    for k in ["abe", "ab", "abcd", "x", "xy", "q", "abc"]:
        out += insert(0, 0, lit(k), move=True)
    for k in ["abcd", "ab", "xy", "nope", "abe"]:
        out += remove(0, 0, lit(k), move=True)
    return out


@seed("in-place-shared")
def _():
    out = from_list(0, lits("abc", "abd", "xyz", "xy")) + assign(0, 1)
    out += insert(0, 0, lit("abe"), move=True) + insert(0, 0, lit("xyzz"), move=True)
    out += remove(0, 0, lit("abc"), move=True) + remove(0, 0, lit("xy"), move=True) + equal(0, 1)
    out += assign(1, 2) + insert(1, 3, lit("ab"), move=True) + remove(2, 4, lit("abd"), move=True)
    return out + equal(1, 2)


@seed("consume-source")
def _():
    out = from_list(0, lits("k1", "k2", "k3")) + insert(0, 1, lit("k4"), move=True, consume=True)
    out += remove(1, 2, lit("k1"), move=True, consume=True) + insert(0, 0, lit("k"))
    return out + remove(2, 3, lit("zz"), move=True, consume=True) + equal(2, 3)


@seed("shared-subtrees")
def _():
    out = from_list(0, lits("aaa", "aab", "abb", "bbb")) + insert(0, 1, lit("aac")) + insert(0, 2, lit("bbc"))
    out += insert(1, 1, lit("aad"), move=True) + remove(2, 2, lit("aab"), move=True) + remove(1, 3, lit("abb"))
    return out + insert(3, 3, lit("a"), move=True) + remove(3, 3, lit("aad"), move=True) + equal(0, 3)


@seed("drain-all")
def _():
    return from_list(0, lits("a", "ab", "abc", "b", "ba", "c\x00")) + drain(0, 1, 6, 2) + equal(1, 2)


@seed("drain-partial")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx", "b"))
    return out + drain(0, 1, 3, 1) + drain(0, 2, 2, 4) + insert(1, 1, member(0, 2, 3)) + equal(1, 2)


@seed("drain-chain-of-single-nodes")
def _():
    return from_list(0, lits("abcdefg", "abcdefh")) + drain(0, 1, 2) + remove(0, 2, lit("abcdefg")) + remove(2, 2, lit("abcdefh"))


@seed("long-keys")
def _():
    out = from_list(0, [long_key(40, 0o10), long_key(50, 0o10), long_key(63, 0o20), long_key(63, 0o21)])
    out += insert(0, 0, long_key(30, 0o30), move=True) + exists(0, member(1, 1, 3)) + prefix(0, member(0, 1, 0))
    out += remove(0, 1, member(2)) + remove(1, 1, member(0), move=True) + insert(1, 1, member(0, 2, 7))
    return out + drain(1, 2, 9)


@seed("deep-chain")
def _():
    out = b""
    key = b""
    for i in range(40):
        key += b"ab"[i % 2 : i % 2 + 1]
        out += insert(0, 0, lit(key), move=True)
    out += prefix(0, lit(key[:10])) + assign(0, 1)
    for i in range(0, 40, 3):
        out += remove(1, 1, lit(key[: i + 1]), move=True)
    return out + equal(0, 1)


@seed("wide-root")
def _():
    out = b""
    order = list(range(256))
    random.Random(7).shuffle(order)
    for b in order:
        out += insert(0, 0, lit(bytes([b])), move=True)
    out += assign(0, 1) + insert(1, 1, lit(b"\x80\x80")) + remove(0, 0, lit(b"\x00"), move=True)
    return out + remove(0, 0, lit(b"\xff"), move=True) + remove(0, 0, lit(b"\x80"))


@seed("wide-inner")
def _():
    out = from_list(0, lits("p", "q"))
    for b in range(0, 256, 3):
        out += insert(0, 0, lit(b"p" + bytes([b])), move=True)
    out += prefix(0, lit("p")) + assign(0, 1) + insert(0, 0, lit(b"p\x01"), move=True) + equal(0, 1)
    return out + drain(1, 2, 50, 3)


@seed("empty-set-ops")
def _():
    out = exists(0, lit("abc")) + prefix(0, lit("")) + remove(0, 1, lit("abc")) + remove(0, 1, lit(""))
    out += remove(0, 1, lit("a"), move=True) + insert(0, 1, lit("")) + from_list(2, lits("", "")) + equal(0, 2)
    return out + from_list(3, [], init_list=True) + drain(0, 4, 3) + insert(0, 5, lit("abc")) + exists(0, lit("abc"))


@seed("empty-key")
def _():
    out = from_list(0, lits("", "a", "")) + insert(0, 0, lit("")) + insert(0, 1, lit(""), move=True)
    return out + remove(0, 2, lit("")) + remove(1, 1, lit(""), move=True) + exists(0, lit("")) + prefix(1, lit(""))


@seed("duplicates")
def _():
    out = from_list(0, lits("abc", "abc", "ab", "ab", "abc"), init_list=False)
    out += insert(0, 1, lit("abc")) + insert(0, 0, lit("ab"), move=True) + equal(0, 1)
    return out + from_list(2, lits("ab", "abc", "ab"), init_list=True) + equal(1, 2)


@seed("init-lists")
def _():
    out = from_list(0, lits("x"), init_list=True) + from_list(1, lits("x", "y"), init_list=True)
    out += from_list(2, lits("y", "x", "xy"), init_list=True) + insert(1, 1, lit("xy"), move=True)
    return out + equal(1, 2) + from_list(3, lits("xy", "x", "y")) + equal(2, 3)


@seed("equal-shapes")
def _():
    out = from_list(0, lits("ab", "ac")) + from_list(1, lits("ac", "ab")) + equal(0, 1)
    out += insert(0, 2, lit("ad")) + remove(2, 2, lit("ad")) + equal(0, 2) + equal(2, 0)
    out += from_list(3, lits("ab")) + insert(3, 3, lit("ac")) + equal(3, 2) + remove(2, 4, lit("ac"))
    return out + remove(3, 5, lit("ac")) + equal(4, 5) + equal(0, 0)


@seed("member-edits")
def _():
    out = from_list(0, [alpha(0, 1, 2), alpha(0, 1, 3), alpha(0, 2), alpha(1)])
    for i in range(4):
        for edit, arg in [(0, 0), (1, 0), (1, 2), (2, 4), (2, 7), (3, 5), (3, 0)]:
            out += exists(0, member(i, edit, arg), i) + insert(0, 1 + i % 3, member(i, edit, arg))
    return out + remove(1, 1, exact(2)) + remove(2, 2, exact(1), move=True) + equal(1, 2)


@seed("failing-allocations")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx", "b"))
    keys = [lit("abd"), lit("abcd"), lit("ab"), lit("q"), lit("abxxy"), exact(2), exact(0), member(3, 2, 1)]
    for form in range(5):
        for countdown in (1, 2, 3, 5):
            for key in keys[(form + countdown) % 4 :][:4]:
                out += failing(0, 1, form, countdown, key)
    out += assign(0, 2) + failing(2, 2, 1, 1, lit("abq")) + failing(2, 2, 3, 1, exact(1))
    return out + failing(3, 3, 1, 1, lit("x")) + failing(0, 0, 3, 2, exact(4)) + equal(0, 2)


@seed("iterate-walks")
def _():
    out = iterate(0) + iterate(0, backward=True)
    out += from_list(0, lits("\x00", "a", "a\x00", "a\x00b", "a\x7f", "a\x80", "a\xff")) + insert(0, 0, lit("b"))
    for at in range(10):
        out += iterate(0, at, backward=at % 2 == 1)
    out += remove(0, 1, lit("a\x00")) + remove(1, 1, lit("a\x00b"), move=True) + iterate(1, 1) + iterate(1, 2, True)
    out += from_list(2, lits("z")) + iterate(2, 0) + iterate(2, 1, True)
    chain = b""
    for i in range(36):
        chain += b"ab"[i % 2 : i % 2 + 1]
        out += insert(3, 3, lit(chain), move=True)
    return out + iterate(3, 17) + iterate(3, 35, True) + iterate(3, 36)


@seed("bounds-and-ranks")
def _():
    out = bounds(0, lit("a")) + rank(0, lit("a")) + nth(0, 0) + nth(0, 3, past_end=True)
    out += from_list(0, lits("abc", "abde", "abx", "abxx", "b", "b\x00", "\xff"))
    for k in ["", "a", "ab", "abc", "abca", "abd", "abdf", "abx", "abxxx", "ac", "b", "b\x00", "b\x01", "c",
              "\xff", "\xff\xff"]:
        out += bounds(0, lit(k)) + rank(0, lit(k))
    for i in range(9):
        out += nth(0, i)
    out += nth(0, 0, past_end=True) + nth(0, 200, past_end=True)
    out += remove(0, 1, lit("abde")) + remove(1, 1, lit("abc"), move=True)
    return out + bounds(1, lit("abc")) + bounds(1, lit("abd")) + rank(1, lit("abz")) + nth(1, 1) + nth(1, 4)


@seed("prefix-queries")
def _():
    out = from_list(0, lits("a", "ab", "abc", "abcd", "abd", "b", "ba\x80")) + insert(0, 0, lit("ba\xff"))
    for k in ["", "a", "ab", "abc", "abz", "b", "ba", "ba\x80", "c"]:
        out += count_prefix(0, lit(k)) + prefix_range(0, lit(k)) + prefix_range(0, lit(k), backward=True)
    for k, tail in [("abcd", 0), ("abcde", 0), ("ab", 0), ("abx", 0), ("z", 0), ("", 0), ("ab", 2 | (2 << 2)),
                    ("b", 3 | (5 << 2)), ("ba", 1 | (6 << 2))]:
        out += longest_prefix(0, lit(k), tail) + prefixes_of(0, lit(k), tail)
    out += remove(0, 1, lit("ab")) + remove(1, 1, lit("abc"), move=True) + prefix_range(1, lit("ab"))
    out += prefix_range(1, lit("ab"), backward=True) + count_prefix(1, lit("abc")) + prefixes_of(1, lit("abcd"))
    return out + longest_prefix(1, lit("abcz")) + prefixes_of(0, long_key(40, 0o10)) + count_prefix(2, lit("a"))


@seed("versions-meet")
def _():
    out = from_list(0, lits("apple", "banana", "cherry", "date")) + remove(0, 1, lit("banana"))
    out += insert(1, 1, lit("elder"), move=True) + diff(0, 1) + diff(1, 0) + equal_keys(0, 1)
    out += from_list(2, lits("date", "cherry", "banana", "apple")) + equal_keys(0, 2) + diff(0, 2)
    # The same keys in another shape: removal leaves a single-entry node.
    out += from_list(3, lits("abc", "abd")) + remove(3, 3, lit("abd")) + from_list(4, lits("abc"))
    out += equal_keys(3, 4) + equal_keys(4, 3) + diff(3, 4) + equal(3, 4)
    out += assign(0, 5) + equal_keys(0, 5) + diff(0, 5) + diff(0, 1, stop=0) + diff(0, 1, stop=1)
    out += diff(0, 4) + diff(4, 0, stop=2) + diff(0, 3) + equal_keys(0, 3) + diff(2, 2)
    return out + remove(5, 5, lit("date"), move=True) + diff(0, 5) + equal_keys(0, 5) + equal_keys(1, 1)


@seed("set-algebra")
def _():
    out = from_list(0, lits("apple", "apricot", "banana", "cherry", "chive")) + insert(0, 1, lit("date"))
    out += remove(1, 1, lit("banana"), move=True)
    for kind in (Op.Union, Op.Intersection, Op.Difference):
        out += combine(kind, 0, 1, 2) + combine(kind, 1, 0, 3) + combine(kind, 0, 0, 4) + combine(kind, 0, 5, 5)
        out += combine(kind, 5, 0, 5)
    # Subsets, disjoint sets, shared prefixes that part deeper.
    out += from_list(2, lits("apple", "cherry")) + union(0, 2, 3) + union(2, 0, 3) + intersection(2, 0, 3)
    out += from_list(4, lits("kiwi", "lime")) + union(0, 4, 3) + intersection(0, 4, 3) + difference(0, 4, 3)
    out += from_list(5, lits("apricots", "ap", "chivef", "b")) + union(0, 5, 3) + intersection(0, 5, 3)
    out += difference(0, 5, 3) + difference(5, 0, 3) + union(3, 0, 3) + insert(3, 3, lit("bz"), move=True)
    return out + union(3, 1, 4) + intersection(3, 1, 4) + difference(4, 1, 4) + diff(3, 4)


@seed("set-algebra-removal-shapes")
def _():
    out = from_list(0, lits("abcx", "abcy", "abd", "q", "qr", "qrs"))
    out += remove(0, 1, lit("abd")) + remove(0, 2, lit("abcy")) + remove(2, 2, lit("qr"), move=True)
    for a, b in [(1, 2), (2, 1), (0, 1), (1, 0), (0, 2), (2, 0)]:
        out += union(a, b, 3) + intersection(a, b, 4) + difference(a, b, 5)
    out += from_list(3, lits("abcx")) + union(1, 3, 4) + intersection(1, 3, 4) + intersection(3, 2, 4)
    out += from_list(3, lits("abcy", "abd", "qz")) + union(2, 3, 4) + difference(1, 3, 4) + union(4, 3, 5)
    # Subtrees at one path with the same keys in two shapes: the first input's is taken.
    out += from_list(3, lits("abq", "abcdx", "abcdy", "abce", "q")) + remove(3, 3, lit("abq"))
    out += remove(3, 3, lit("abce"), move=True) + from_list(4, lits("abq", "abcdx", "abcdy", "z"))
    out += remove(4, 4, lit("abq")) + union(3, 4, 5) + union(4, 3, 5) + intersection(3, 4, 5) + intersection(4, 3, 5)
    # Results that share nodes with inputs, then changed in place.
    out += union(1, 2, 3) + insert(3, 3, lit("abce"), move=True) + remove(3, 3, lit("q"), move=True)
    return out + difference(0, 2, 4) + insert(4, 4, lit("abcz"), move=True) + equal_keys(3, 4) + diff(3, 4)


@seed("batch-updates")
def _():
    out = from_list(0, lits("tram", "tree", "trie", "trip"))
    for n in range(8):
        keys = lits(*["tr%c%c" % ("aeiou"[i % 5], "mnpq"[i % 4]) for i in range(n)])
        out += insert_all(0, 1, keys) + remove_all(0, 2, keys)
    for n in range(4):
        keys = lits(*["tree", "trie", "tx", "t"][:n])
        out += insert_all(0, 3, keys, init_list=True) + remove_all(0, 3, keys, init_list=True)
    out += insert_all(0, 1, [exact(0), exact(1)]) + remove_all(0, 1, [exact(0), exact(1), exact(2), exact(3)])
    out += remove(0, 2, lit("tree")) + remove_all(2, 3, [lit("trie"), lit("trip")]) + insert_all(2, 4, [lit("tre")])
    return out + insert_all(5, 5, lits("", "a", "ab")) + remove_all(5, 5, lits("a", "", "b", "ab"))


@seed("failing-combine")
def _():
    out = from_list(0, lits("abc", "abde", "abx", "abxx", "b")) + from_list(1, lits("abd", "abx", "c", "bb"))
    out += remove(1, 2, lit("c"))
    keys = [lit("abd"), lit("q"), exact(1), member(2, 2, 1), lit("abcd")]
    for form in range(5):
        for countdown in (1, 2, 3, 5, 8):
            out += failing_combine(0, 1 + countdown % 2, 3, form, countdown, keys[countdown % 3 :][: form + 1])
    return out + failing_combine(3, 0, 3, 0, 1) + failing_combine(3, 3, 3, 3, 2, [lit("zz")]) + equal_keys(0, 3)


# The operations that the random programs mix (a fixed list, so that the mix-* seeds stay the same
# when operations are added).
MIXED = OPERATIONS[:11]


def random_program(rng, steps, ops=MIXED):
    out = b""
    for _ in range(steps):
        kind = Op[rng.choice(ops)]
        src, dst = rng.randrange(6), rng.randrange(6)
        flag = rng.random() < 0.3
        out += op(kind, src, dst, flag)
        byte = lambda: bytes([rng.randrange(256)])
        keys = lambda: key_list([random_key(rng) for _ in range(rng.randrange(8))])
        if kind in (Op.FromList, Op.InsertAll, Op.RemoveAll):
            out += keys()
        elif kind == Op.Drain:
            out += byte() + byte()
        elif kind == Op.Failing:
            out += bytes([rng.randrange(5), rng.randrange(24)]) + random_key(rng)
        elif kind == Op.FailingCombine:
            form = rng.randrange(5)
            out += bytes([form, rng.randrange(24), rng.randrange(6)]) + (keys() if form >= 3 else b"")
        elif kind in (Op.Iterate, Op.Nth, Op.Diff, Op.Union, Op.Intersection, Op.Difference):
            out += byte()
        elif kind not in (Op.Equal, Op.Assign, Op.EqualKeys):
            out += random_key(rng)
            if kind in (Op.Exists, Op.LongestPrefixOf, Op.PrefixesOf):
                out += byte()
    return out


def random_key(rng):
    mode = rng.randrange(4)
    if mode == 0:
        return alpha(*[rng.randrange(8) for _ in range(rng.randrange(6))])
    if mode == 1:
        return member(rng.randrange(256), rng.randrange(4), rng.randrange(8))
    if mode == 2:
        return exact(rng.randrange(256))
    return lit(bytes(rng.choice(b"ab\x00\xff") for _ in range(rng.randrange(5))))


for n in range(6):
    SEEDS["mix-%d" % n] = random_program(random.Random(1000 + n), 60)
# Programs of every operation, updates weighted up so that the sets grow.
UPDATES = ["Insert", "InsertMove", "FromList", "InsertAll", "Union"]
for n in range(4):
    SEEDS["mix-all-%d" % n] = random_program(random.Random(2000 + n), 80, OPERATIONS + UPDATES * 3)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith("crash-"):
            os.remove(os.path.join(folder, name))
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print("%d seeds written to %s" % (len(SEEDS), folder))


if __name__ == "__main__":
    main()
