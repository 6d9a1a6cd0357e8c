#!/usr/bin/env python3
"""Times the Python module against the tries Python programs pick, in one process, on the same words.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--words FILE] [--rounds N]
        [--prefixes N] [--markdown]

What it measures, for each structure, on the English word list (shuffled with a fixed seed):
  build       making the structure from the list of words;
  member      `word in s` for every word, in a second shuffled order (hits);
  miss        the same for every word with "q" appended (misses, mostly);
  prefix      listing the words under up to N prefixes (the first half of a word, at least one
              letter), each into a fresh list; time per listed word;
  heap        the process's resident memory that the built structure adds, per word (the word
              list itself is made before and is not counted).
Times are the best of --rounds rounds, in nanoseconds per word (build: milliseconds in all).

The structures, each skipped with a notice when its package is missing (Debian packages in
brackets; bench/setup.sh --python installs them):
  stringset.StringSet     this module (make python)
  marisa_trie.Trie        the marisa-trie module where it is installed; otherwise Debian's marisa
                          bindings (`import marisa`, built with SWIG: Keyset, Trie, Agent)
                          [python3-marisa]
  datrie.Trie             [python3-datrie]
  pygtrie.CharTrie        pure Python [python3-pygtrie]
  set / sorted + bisect   Python's own: a set for membership, a sorted list with bisect for prefixes

The targets of the module, printed at the end: membership no slower than marisa's, prefix listing
per key no slower than marisa's, building no slower than 1.5 times marisa's.
"""

import argparse
import bisect
import ctypes
import gc
import os
import platform
import random
import sys
import time

WORD_FILES = ["/usr/share/dict/american-english-huge", "/usr/share/dict/words"]


def read_words(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        words = sorted({line.rstrip("\r\n") for line in f} - {""})
    # Keep the words that encode: surrogate escapes cannot be keys of every peer.
    return [w for w in words if not any("\udc80" <= c <= "\udcff" for c in w)]


# --- Memory ---

try:
    _libc = ctypes.CDLL("libc.so.6")
except OSError:
    _libc = None


def resident_bytes():
    """The process's resident bytes after a full collection, with malloc's free pages handed back."""
    gc.collect()
    if _libc is not None:
        _libc.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def best(rounds, fn):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


# --- The structures: each a (name, kind, build, member, prefix) ---


class Peer:
    def __init__(self, name, kind, build, member, prefix):
        self.name, self.kind, self.build, self.member, self.prefix = name, kind, build, member, prefix


def member_by_in(s, words):
    """Membership of every word through `in`, the way most of the structures answer it."""
    for w in words:
        w in s


def prefix_by_keys(t, prefixes):
    """The keys under every prefix through `keys(prefix)`, as marisa_trie and datrie list them."""
    n = 0
    for p in prefixes:
        n += len(t.keys(p))
    return n


def stringset_peer():
    import stringset

    def prefix(s, prefixes):
        n = 0
        for p in prefixes:
            n += len(list(s.prefix(p)))
        return n

    return Peer("stringset.StringSet", "persistent", stringset.StringSet, member_by_in, prefix)


def marisa_peer():
    try:
        import marisa_trie

        return Peer("marisa_trie.Trie", "static", marisa_trie.Trie, member_by_in, prefix_by_keys)
    except ImportError:
        pass
    import marisa  # Debian's python3-marisa

    def build(words):
        keyset = marisa.Keyset()
        for w in words:
            keyset.push_back(w)
        trie = marisa.Trie()
        trie.build(keyset)
        return trie

    def member(t, words):
        agent = marisa.Agent()
        for w in words:
            agent.set_query(w)
            t.lookup(agent)

    def prefix(t, prefixes):
        agent = marisa.Agent()
        n = 0
        for p in prefixes:
            agent.set_query(p)
            found = []
            while t.predictive_search(agent):
                found.append(agent.key_str())
            n += len(found)
        return n

    return Peer("marisa.Trie (SWIG)", "static", build, member, prefix)


def datrie_peer():
    import datrie

    def build(words):
        trie = datrie.Trie("".join(sorted({c for w in words for c in w})))
        for w in words:
            trie[w] = 0
        return trie

    return Peer("datrie.Trie", "mutable", build, member_by_in, prefix_by_keys)


def pygtrie_peer():
    import pygtrie

    def build(words):
        return pygtrie.CharTrie.fromkeys(words, True)

    def prefix(t, prefixes):
        n = 0
        for p in prefixes:
            try:
                n += len(list(t.iterkeys(prefix=p)))
            except KeyError:  # no key under p
                pass
        return n

    return Peer("pygtrie.CharTrie", "mutable", build, member_by_in, prefix)


def set_peer():

    return Peer("set", "mutable", set, member_by_in, None)


def sorted_peer():
    def prefix(keys, prefixes):
        n = 0
        for p in prefixes:
            i = bisect.bisect_left(keys, p)
            found = []
            while i < len(keys) and keys[i].startswith(p):
                found.append(keys[i])
                i += 1
            n += len(found)
        return n

    def member(keys, words):
        for w in words:
            i = bisect.bisect_left(keys, w)
            i < len(keys) and keys[i] == w

    return Peer("sorted list + bisect", "mutable", sorted, member, prefix)


PEERS = [stringset_peer, marisa_peer, datrie_peer, pygtrie_peer, set_peer, sorted_peer]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", help="one word a line (default: %s)" % " or ".join(WORD_FILES))
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each timing; the best counts")
    parser.add_argument("--prefixes", type=int, default=10000, help="prefixes to list")
    parser.add_argument("--limit", type=int, default=0, help="use at most this many words (0: all)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    args = parser.parse_args()

    path = args.words or next((p for p in WORD_FILES if os.path.exists(p)), None)
    if path is None or not os.path.exists(path):
        sys.exit("python_bench.py: no word list (Debian: apt-get install -y wamerican-huge, or --words FILE)")
    words = read_words(path)
    rng = random.Random(20270103)
    if args.limit:
        words = rng.sample(words, min(args.limit, len(words)))
    rng.shuffle(words)
    probe = words[:]
    rng.shuffle(probe)
    misses = [w + "q" for w in probe]
    prefixes = [w[: max(1, len(w) // 2)] for w in rng.sample(words, min(args.prefixes, len(words)))]
    n = len(words)
    key_bytes = sum(len(w.encode("utf-8", "surrogateescape")) for w in words) / n

    peers = []
    for make in PEERS:
        try:
            peers.append(make())
        except ImportError as e:
            print("skipped %s: %s" % (make.__name__[:-5], e), file=sys.stderr)

    rows = []
    listed = None
    for peer in peers:
        before = resident_bytes()
        s = peer.build(words)
        heap = (resident_bytes() - before) / n
        del s
        gc.collect()
        build = best(args.rounds, lambda: peer.build(words))
        s = peer.build(words)
        member = best(args.rounds, lambda: peer.member(s, probe)) / n
        miss = best(args.rounds, lambda: peer.member(s, misses)) / n
        prefix = None
        if peer.prefix is not None:
            count = peer.prefix(s, prefixes)
            if listed is None:
                listed = count
            elif count != listed:
                sys.exit("python_bench.py: %s listed %d keys under the prefixes, %d expected" % (peer.name, count, listed))
            prefix = best(args.rounds, lambda: peer.prefix(s, prefixes)) / max(1, count)
        rows.append((peer, build, member, miss, prefix, heap))
        del s
        gc.collect()

    print("%d words from %s (%.1f bytes a word), %d prefixes listing %d words; Python %s; best of %d rounds"
          % (n, path, key_bytes, len(prefixes), listed or 0, platform.python_version(), args.rounds))
    header = ["structure", "kind", "build (ms)", "member (ns)", "miss (ns)", "prefix (ns/key)", "heap (bytes/key)"]
    table = []
    for peer, build, member, miss, prefix, heap in rows:
        table.append([peer.name, peer.kind, "%.0f" % (build * 1e3), "%.0f" % (member * 1e9), "%.0f" % (miss * 1e9),
                      "%.0f" % (prefix * 1e9) if prefix is not None else "", "%.0f" % heap])
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in table:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(r[i]) for r in table + [header]) for i in range(len(header))]
        for row in [header] + table:
            print("  ".join(c.ljust(w) for c, w in zip(row, widths)))

    # The targets: against marisa.
    mine = next((r for r in rows if r[0].name.startswith("stringset")), None)
    theirs = next((r for r in rows if r[0].name.startswith("marisa")), None)
    if mine is None or theirs is None:
        print("targets: not checked (stringset or marisa is missing)")
        return
    checks = [
        ("membership <= marisa's", mine[2] / theirs[2], 1.0),
        ("prefix listing per key <= marisa's", mine[4] / theirs[4], 1.0),
        ("build <= 1.5 x marisa's", mine[1] / theirs[1], 1.5),
    ]
    print()
    for name, ratio, limit in checks:
        print("target %-36s %.2f x marisa's: %s" % (name, ratio, "met" if ratio <= limit else "MISSED"))


if __name__ == "__main__":
    main()
