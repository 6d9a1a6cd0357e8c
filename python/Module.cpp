// The Python module `stringset`: StringSet, its key views and iterators, MappedStringSet, FormatError.
//
// Keys go in as str (UTF-8) or bytes and come out as str where their bytes are valid UTF-8, as bytes
// otherwise, or always as bytes where the caller asks (`bytes=True`, `keys_as_bytes()`). The walks
// that run per key (iteration, listing) are plain CPython iterator slots, so a listing costs what the
// library's walk and the making of each key object cost, not a call through the binding layer per key.
// Calls whose cost grows with the sets (building, set algebra, equality, hashing, diff, files) run
// with the GIL released; the StringSet handles they read are copies made while it was held.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/Version.hpp"

namespace py = pybind11;
namespace ss = stringset;

namespace {

// --- Keys in and out ---

// The bytes of a key given as str (its UTF-8 encoding) or bytes. The view is valid while `obj` lives:
// a str keeps its UTF-8 form cached in the object, and bytes never change. TypeError for other
// types, UnicodeEncodeError (a ValueError) for a str holding lone surrogates.
std::string_view keyBytes(PyObject* obj) {
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
  }
  if (PyBytes_Check(obj)) return {PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
  throw py::type_error(std::string("a key must be str or bytes, not ") + Py_TYPE(obj)->tp_name);
}

std::string_view keyBytes(const py::handle& obj) { return keyBytes(obj.ptr()); }

// A new reference to the key object for `key`: bytes when `asBytes`, else str where the bytes are
// valid UTF-8 and bytes where they are not. Null with a Python error set when memory runs out.
PyObject* keyObject(std::string_view key, bool asBytes) {
  const auto size = static_cast<Py_ssize_t>(key.size());
  if (!asBytes) {
    PyObject* text = PyUnicode_DecodeUTF8(key.data(), size, nullptr);
    if (text != nullptr) return text;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return nullptr;
    PyErr_Clear();
  }
  return PyBytes_FromStringAndSize(key.data(), size);
}

py::object keyOf(std::string_view key, bool asBytes) {
  PyObject* obj = keyObject(key, asBytes);
  if (obj == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
}

py::object optionalKey(const std::optional<ss::Key>& key, bool asBytes) {
  return key ? keyOf(key->view(), asBytes) : py::none();
}

// --- Errors ---

PyObject* formatErrorType = nullptr;          // stringset.FormatError; lives as long as the process
PyObject* diffSides[2] = {nullptr, nullptr};  // DiffSide.ONLY_IN_A and DiffSide.ONLY_IN_B

// Raises OSError (the subclass that the errno selects) for `error`, naming `path` when there is one.
[[noreturn]] void raiseOSError(const std::system_error& error, PyObject* path) {
  const std::error_category& category = error.code().category();
  if (category == std::generic_category() || category == std::system_category()) {
    errno = error.code().value();
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  } else {
    PyErr_SetString(PyExc_OSError, error.what());
  }
  throw py::error_already_set();
}

// Raises stringset.FormatError with the message of `error` and its parts as attributes.
void setFormatError(const ss::FormatError& error) {
  auto text = [](const std::string& s) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
  };
  py::object exc =
      py::reinterpret_steal<py::object>(PyObject_CallOneArg(formatErrorType, text(error.what()).ptr()));
  if (!exc) return;  // the error of the call is set instead
  exc.attr("file") = text(error.file());
  exc.attr("reason") = text(error.reason());
  exc.attr("offset") = error.offset() ? py::object(py::int_(*error.offset())) : py::none();
  PyErr_SetObject(formatErrorType, exc.ptr());
}

// Runs `f` with the GIL released, turning a failure to open, read or write `path` into OSError.
template <typename F>
auto onFile(const py::handle& path, F&& f) {
  try {
    py::gil_scoped_release release;
    return f();
  } catch (const std::system_error& error) {
    raiseOSError(error, path.ptr());
  }
}

// A path as the library takes it, from str, bytes or os.PathLike (encoded as the file system wants).
std::filesystem::path fsPath(const py::handle& path) {
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) throw py::error_already_set();
  const py::object owned = py::reinterpret_steal<py::object>(encoded);
  return {std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)))};
}

// --- Iterators: one CPython type whose state is any Walk ---

struct Walk {
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  virtual ~Walk() = default;
  // A new reference to the next item; null at the end (with no error set) or on an error (set).
  virtual PyObject* next() = 0;
  // How many items are left, as far as known.
  [[nodiscard]] virtual std::size_t left() const = 0;
};

struct IterObject {
  PyObject_HEAD Walk* walk;
};

PyTypeObject* iterType = nullptr;

void iterDealloc(PyObject* self) {
  delete reinterpret_cast<IterObject*>(self)->walk;
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyObject* iterNext(PyObject* self) {
  try {
    return reinterpret_cast<IterObject*>(self)->walk->next();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const py::error_already_set& error) {
    py::error_already_set(error).restore();
    return nullptr;
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nullptr;
  }
}

PyObject* iterLengthHint(PyObject* self, PyObject* /*unused*/) {
  return PyLong_FromSize_t(reinterpret_cast<IterObject*>(self)->walk->left());
}

PyMethodDef iterMethods[] = {
    {"__length_hint__", iterLengthHint, METH_NOARGS, "How many items are left. O(1)."},
    {nullptr, nullptr, 0, nullptr},
};

void makeIterType(py::module_& m) {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&iterDealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(&iterNext)},
      {Py_tp_methods, static_cast<void*>(iterMethods)},
      {Py_tp_doc,
       const_cast<char*>("An iterator over keys of a set, made by iter(), reversed(), diff() and the "
                         "views. Each step is O(1) amortised, O(depth) at worst.")},
      {0, nullptr},
  };
  // No tp_new: iterators are made by the module alone.
  static PyType_Spec spec = {"stringset.KeyIterator", sizeof(IterObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  iterType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  if (iterType == nullptr) throw py::error_already_set();
  m.attr("KeyIterator") = py::handle(reinterpret_cast<PyObject*>(iterType));
}

py::object makeIter(std::unique_ptr<Walk> walk) {
  IterObject* obj = PyObject_New(IterObject, iterType);
  if (obj == nullptr) throw py::error_already_set();
  obj->walk = walk.release();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(obj));
}

// The keys of a set from one position, `left` of them, forwards or backwards.
struct SetWalk final : Walk {
  SetWalk(ss::StringSet set, ss::StringSet::const_iterator at, std::size_t count, bool reverse, bool asBytes)
      : set_(std::move(set)), at_(std::move(at)), left_(count), reverse_(reverse), asBytes_(asBytes) {}
  PyObject* next() override {
    if (left_ == 0) return nullptr;
    if (reverse_) --at_;
    PyObject* key = keyObject(*at_, asBytes_);
    if (key == nullptr) return nullptr;
    --left_;
    if (!reverse_) ++at_;
    return key;
  }
  [[nodiscard]] std::size_t left() const override { return left_; }

 private:
  ss::StringSet set_;  // holds the nodes that the iterator walks
  ss::StringSet::const_iterator at_;
  std::size_t left_;
  bool reverse_;
  bool asBytes_;
};

// The keys of a mapped set's prefix range, from its first position to its end.
struct MappedWalk final : Walk {
  MappedWalk(ss::MappedStringSet set, const ss::MappedStringSet::Range& range, bool asBytes)
      : set_(std::move(set)), at_(range.begin()), end_(range.end()), left_(range.size()), asBytes_(asBytes) {}
  PyObject* next() override {
    if (at_ == end_) return nullptr;
    PyObject* key = keyObject(*at_, asBytes_);
    if (key == nullptr) return nullptr;
    if (left_ > 0) --left_;
    ++at_;
    return key;
  }
  [[nodiscard]] std::size_t left() const override { return left_; }

 private:
  ss::MappedStringSet set_;  // holds the mapping
  ss::MappedStringSet::const_iterator at_;
  ss::MappedStringSet::const_iterator end_;
  std::size_t left_;
  bool asBytes_;
};

// The (key, side) pairs of a diff, found in one walk when the iterator is made.
struct DiffWalk final : Walk {
  DiffWalk(std::vector<std::pair<std::string, ss::DiffSide>> items, bool asBytes)
      : items_(std::move(items)), asBytes_(asBytes) {}
  PyObject* next() override {
    if (at_ == items_.size()) return nullptr;
    const auto& [key, side] = items_[at_];
    PyObject* k = keyObject(key, asBytes_);
    if (k == nullptr) return nullptr;
    ++at_;
    PyObject* sideObj = diffSides[side == ss::DiffSide::OnlyInA ? 0 : 1];
    Py_INCREF(sideObj);
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
      Py_DECREF(k);
      Py_DECREF(sideObj);
      return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, k);
    PyTuple_SET_ITEM(pair, 1, sideObj);
    return pair;
  }
  [[nodiscard]] std::size_t left() const override { return items_.size() - at_; }

 private:
  std::vector<std::pair<std::string, ss::DiffSide>> items_;
  std::size_t at_ = 0;
  bool asBytes_;
};

// --- Ranges of keys by rank ---

// Python's index into a sequence of `size`: negative counts from the end; IndexError outside.
std::size_t indexInto(Py_ssize_t i, std::size_t size) {
  const auto n = static_cast<Py_ssize_t>(size);
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw py::index_error("index out of range");
  return static_cast<std::size_t>(i);
}

// The keys of `set` under `prefix`: the ranks [start, start + count) of the set.
struct Keys {
  ss::StringSet set;
  std::string prefix;
  std::size_t start = 0;
  std::size_t count = 0;
  bool asBytes = false;

  static Keys of(const ss::StringSet& set, std::string_view prefix, bool asBytes) {
    return {set, std::string(prefix), ss::rank(set, prefix), ss::countPrefix(set, prefix), asBytes};
  }
  // The position of the i-th key of the range, for i <= count.
  [[nodiscard]] ss::StringSet::const_iterator at(std::size_t i) const {
    if (i == 0) return ss::prefixRange(set, prefix).begin();
    if (i == count) return ss::prefixRange(set, prefix).end();
    return ss::lowerBound(set, ss::nth(set, start + i).view());
  }
  [[nodiscard]] py::object iter(bool reverse) const {
    return makeIter(std::make_unique<SetWalk>(set, at(reverse ? count : 0), count, reverse, asBytes));
  }
  [[nodiscard]] bool contains(std::string_view key) const {
    return key.starts_with(prefix) && ss::exists(set, key);
  }
  [[nodiscard]] py::object item(Py_ssize_t i) const {
    return keyOf(ss::nth(set, start + indexInto(i, count)).view(), asBytes);
  }
  // `view[i]` or `view[a:b:c]`: an index as Python's sequences take one (any int-like; IndexError past
  // the ends, however large), or a slice.
  [[nodiscard]] py::object subscript(const py::handle& index) const {
    if (PySlice_Check(index.ptr())) return slice(py::reinterpret_borrow<py::slice>(index));
    const Py_ssize_t i = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    if (i == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return item(i);
  }
  // A list of the keys that `slice` picks, as a list's slice would.
  [[nodiscard]] py::list slice(const py::slice& slice) const {
    Py_ssize_t first = 0;
    Py_ssize_t stop = 0;
    Py_ssize_t step = 0;
    Py_ssize_t length = 0;
    if (!slice.compute(static_cast<Py_ssize_t>(count), &first, &stop, &step, &length)) {
      throw py::error_already_set();
    }
    py::list out(length);
    if (length == 0) return out;
    // Walk from the first picked key towards the last, taking every step-th.
    const bool forward = step > 0;
    ss::StringSet::const_iterator it = at(static_cast<std::size_t>(forward ? first : first + 1));
    const Py_ssize_t stride = forward ? step : -step;
    for (Py_ssize_t taken = 0; taken < length; ++taken) {
      if (taken > 0) {
        for (Py_ssize_t s = 0; s < stride; ++s) {
          if (forward) {
            ++it;
          } else {
            --it;
          }
        }
      } else if (!forward) {
        --it;
      }
      PyObject* key = keyObject(*it, asBytes);
      if (key == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(out.ptr(), taken, key);
    }
    return out;
  }
};

// `<Name of N keys: 'a', 'b', ...>` with the first few keys that `walk` gives.
std::string describe(const std::string& head, std::size_t size, Walk& walk) {
  constexpr std::size_t kShown = 5;
  std::string out = "<" + head + " of " + std::to_string(size) + (size == 1 ? " key" : " keys");
  for (std::size_t i = 0; i < kShown && i < size; ++i) {
    const py::object key = py::reinterpret_steal<py::object>(walk.next());
    if (!key) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      break;
    }
    out += (i == 0 ? ": " : ", ");
    out += py::repr(key).cast<std::string>();
  }
  if (size > kShown) out += ", ...";
  return out + ">";
}

std::string reprOfKey(std::string_view key) { return py::repr(keyOf(key, false)).cast<std::string>(); }

// --- StringSet ---

// A set as Python holds it, with its hash once computed.
struct PySet {
  ss::StringSet set;
  std::optional<Py_hash_t> hash;
};

// The keys of an iterable of str and bytes as a set. The items are held by a tuple while the set is
// built without the GIL: the tuple keeps them alive and unchanged whatever other threads do.
ss::StringSet buildSet(const py::handle& iterable) {
  const py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(iterable.ptr()));
  if (!items) throw py::error_already_set();
  const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
  std::vector<std::string_view> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(keyBytes(PyTuple_GET_ITEM(items.ptr(), i)));
  py::gil_scoped_release release;
  return ss::fromList(keys);
}

Py_hash_t contentHash(const ss::StringSet& set) {
  // Sets with the same keys list them in the same order, so a hash of the listing is a hash of the
  // contents, whatever the shapes.
  std::size_t h = 0xcbf29ce484222325ULL ^ set.size();
  for (const std::string_view key : set) {
    h ^= std::hash<std::string_view>{}(key);
    h *= 0x100000001b3ULL;
    h ^= h >> 29;
  }
  auto out = static_cast<Py_hash_t>(h);
  return out == -1 ? -2 : out;
}

// The image of `set` as bytes, for pickling.
py::bytes imageOf(const ss::StringSet& set) {
  std::string image;
  {
    py::gil_scoped_release release;
    std::ostringstream out;
    ss::save(set, out);
    image = std::move(out).str();
  }
  return {image.data(), image.size()};
}

// A read-only stream over bytes that stay put.
struct BytesBuf : std::streambuf {
  BytesBuf(const char* data, std::size_t size) {
    char* p = const_cast<char*>(data);  // only ever read
    setg(p, p, p + size);
  }
};

ss::StringSet setOfImage(const py::bytes& image) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(image.ptr(), &data, &size) != 0) throw py::error_already_set();
  py::gil_scoped_release release;
  BytesBuf buf(data, static_cast<std::size_t>(size));
  std::istream in(&buf);
  try {
    ss::StringSet set = ss::load(in);
    if (in.peek() != std::char_traits<char>::eof()) {
      throw ss::FormatError("<pickle>", "bytes after the end of the image",
                            static_cast<std::uint64_t>(in.tellg()));
    }
    return set;
  } catch (const ss::FormatError& error) {
    if (error.file() == "<pickle>") throw;
    throw ss::FormatError("<pickle>", error.reason(), error.offset());
  }
}

PySet algebra(const PySet& a, const PySet& b,
              ss::StringSet (*op)(const ss::StringSet&, const ss::StringSet&)) {
  const ss::StringSet x = a.set;
  const ss::StringSet y = b.set;
  py::gil_scoped_release release;
  return {op(x, y), std::nullopt};
}

ss::StringSet symmetricDifference(const ss::StringSet& a, const ss::StringSet& b) {
  return ss::setUnion(ss::setDifference(a, b), ss::setDifference(b, a));
}

std::string describeKeys(const Keys& keys, const char* head) {
  SetWalk walk(keys.set, keys.at(0), keys.count, false, keys.asBytes);
  std::string name = head;
  if (!keys.prefix.empty()) name += " under " + reprOfKey(keys.prefix);
  return describe(name, keys.count, walk);
}

// --- MappedStringSet ---

struct MappedKeys {
  ss::MappedStringSet set;
  std::string prefix;
  std::size_t count = 0;
  bool asBytes = false;

  [[nodiscard]] py::object iter() const {
    return makeIter(std::make_unique<MappedWalk>(set, ss::prefixRange(set, prefix), asBytes));
  }
};

std::string describeMapped(const MappedKeys& keys, const std::string& head) {
  MappedWalk walk(keys.set, ss::prefixRange(keys.set, keys.prefix), keys.asBytes);
  std::string name = head;
  if (!keys.prefix.empty()) name += " under " + reprOfKey(keys.prefix);
  return describe(name, keys.count, walk);
}

// `key in set` straight from the type's slot: the lookup costs about what a set's does, without a
// call through the binding layer's argument dispatch. The pybind11 `__contains__` stays for calls
// by name; this is what the `in` operator uses.
template <typename T, bool (*Contains)(const T&, std::string_view)>
int containsSlot(PyObject* self, PyObject* key) {
  try {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    auto* value = inst->get_value_and_holder().template value_ptr<T>();
    if (value == nullptr) {
      PyErr_SetString(PyExc_TypeError, "the set is not initialised");
      return -1;
    }
    return Contains(*value, keyBytes(key)) ? 1 : 0;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return -1;
}

template <typename T, bool (*Contains)(const T&, std::string_view)>
void setContainsSlot(const py::handle& cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_as_sequence->sq_contains = &containsSlot<T, Contains>;
  PyType_Modified(type);
}

bool setContains(const PySet& s, std::string_view key) { return s.set.contains(key); }
bool mappedContains(const ss::MappedStringSet& s, std::string_view key) { return s.contains(key); }

const char* const kModuleDoc = R"doc(An immutable, persistent, ordered set of strings: a compressed trie whose
versions share every unchanged node.

    >>> from stringset import StringSet
    >>> s = StringSet(["pear", "apple", "apricot"])
    >>> t = s.insert("plum")              # a new set; s is unchanged
    >>> list(t.prefix("ap")), len(s), len(t)
    (['apple', 'apricot'], 3, 4)

Keys are str or bytes. A str is stored as its UTF-8 bytes and a set remembers nothing of which type
a key came in as: "é" and "é".encode() are the same key. Keys come back as str by default, where
their bytes are valid UTF-8, because most sets hold text and a str is what such code compares,
prints and formats; a key whose bytes are not valid UTF-8 comes back as bytes, so no key is ever
lost or changed. Pass bytes=True (or use keys_as_bytes()) to get every key as bytes. The empty key
is never a member: adding it leaves a set as it was.

Keys are ordered as unsigned bytes (for str keys, the order of code points), a key before the keys
that extend it. Costs are given with depth for the number of trie levels on a key's walk and f for
the fan-out of a node (at most 256).

Sets never change, so any number of threads may use the same sets at once; calls whose cost grows
with the sets run with the GIL released. Errors: TypeError for a key that is not str or bytes,
ValueError (UnicodeEncodeError) for a str that cannot be encoded, IndexError for a rank out of
range, OSError (with errno and the file name) when a file cannot be opened, read or written, and
FormatError (a ValueError) for a file or pickle whose bytes are not a sound set image.)doc";

}  // namespace

PYBIND11_MODULE(stringset, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = STRINGSET_VERSION_STRING;
  makeIterType(m);

  formatErrorType = PyErr_NewExceptionWithDoc(
      "stringset.FormatError",
      "A file or pickle whose bytes are not a sound set image (damaged, cut short, another format).\n"
      "str(e) names the file, the reason and where one applies the byte offset; the attributes file,\n"
      "reason and offset (an int or None) hold the parts.",
      PyExc_ValueError, nullptr);
  if (formatErrorType == nullptr) throw py::error_already_set();
  m.attr("FormatError") = py::handle(formatErrorType);
  // By value: the translator's type is pybind11's.
  py::register_exception_translator([](std::exception_ptr p) {  // NOLINT(performance-unnecessary-value-param)
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ss::FormatError& error) {
      setFormatError(error);
    } catch (const std::system_error& error) {
      try {
        raiseOSError(error, nullptr);
      } catch (const py::error_already_set& set) {
        py::error_already_set(set).restore();
      }
    }
  });

  {
    py::object intEnum = py::module_::import("enum").attr("IntEnum");
    py::list members;
    members.append(py::make_tuple("ONLY_IN_A", 1));
    members.append(py::make_tuple("ONLY_IN_B", 2));
    py::object sides = intEnum("DiffSide", members, py::arg("module") = "stringset");
    sides.attr("__doc__") =
        "Which set a key that diff() reports is in: ONLY_IN_A (self) or ONLY_IN_B (other).";
    diffSides[0] = py::object(sides.attr("ONLY_IN_A")).release().ptr();
    diffSides[1] = py::object(sides.attr("ONLY_IN_B")).release().ptr();
    m.attr("DiffSide") = sides;
  }

  py::class_<Keys>(
      m, "KeyView",
      "The keys of a set that begin with a prefix, in order: a lazy, sized, indexable view made\n"
      "by StringSet.prefix() and keys_as_bytes(). Nothing is listed until it is iterated; it\n"
      "holds the set it came from, which never changes.")
      .def(
          "__len__", [](const Keys& k) { return k.count; }, "The number of keys. O(1).")
      .def(
          "__bool__", [](const Keys& k) { return k.count != 0; }, "True when some key has the prefix. O(1).")
      .def(
          "__iter__", [](const Keys& k) { return k.iter(false); },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "__reversed__", [](const Keys& k) { return k.iter(true); },
          "The keys in descending order. O(depth x f) to start, then O(1) amortised per key.")
      .def(
          "__contains__", [](const Keys& k, const py::handle& key) { return k.contains(keyBytes(key)); },
          "True when key has the prefix and is in the set. O(depth).")
      .def(
          "__getitem__", [](const Keys& k, const py::handle& index) { return k.subscript(index); },
          "view[i]: the i-th key of the view (negative i counts from the end; IndexError outside),\n"
          "O(depth x f). view[a:b:c]: a list of the keys that the slice picks, O(depth x f) plus a step\n"
          "per key walked.")
      .def_property_readonly(
          "prefix", [](const Keys& k) { return keyOf(k.prefix, k.asBytes); },
          "The prefix every key of the view begins with. O(length of the prefix).")
      .def(
          "__repr__", [](const Keys& k) { return describeKeys(k, "KeyView"); },
          "The prefix, the size and the first few keys. O(depth x f).");

  py::class_<PySet> set(m, "StringSet",
                        "An immutable set of str/bytes keys held as a compressed trie; versions made by\n"
                        "insert(), remove() and the operators share every unchanged node. Hashable by\n"
                        "contents. See the module's documentation for how keys are typed.");
  set.def(py::init([](const py::handle& keys) {
            if (py::isinstance<PySet>(keys)) return PySet{keys.cast<const PySet&>().set, std::nullopt};
            return PySet{buildSet(keys), std::nullopt};
          }),
          py::arg("keys") = py::tuple(),
          "A set of the keys of an iterable of str and bytes (the empty key is left out).\n"
          "O(total key bytes + k log k), with the GIL released while the trie is built.")
      .def(
          "__len__", [](const PySet& s) { return s.set.size(); }, "The number of keys. O(1).")
      .def(
          "__bool__", [](const PySet& s) { return !s.set.empty(); }, "True when the set has a key. O(1).")
      .def(
          "__contains__", [](const PySet& s, const py::handle& key) { return s.set.contains(keyBytes(key)); },
          "True when key is a member. O(depth): one bisection per trie level; allocates nothing.")
      .def(
          "__iter__",
          [](const PySet& s) {
            return Keys{s.set, "", 0, s.set.size(), false}.iter(false);
          },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "__reversed__",
          [](const PySet& s) {
            return Keys{s.set, "", 0, s.set.size(), false}.iter(true);
          },
          "The keys in descending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "keys_as_bytes",
          [](const PySet& s) {
            return Keys{s.set, "", 0, s.set.size(), true};
          },
          "Every key as bytes: a KeyView of the whole set. O(1).")
      .def(
          "insert",
          [](const PySet& s, const py::handle& key) {
            return PySet{ss::insert(s.set, keyBytes(key)), std::nullopt};
          },
          py::arg("key"),
          "A new set with key added; this set is unchanged. O(depth x f): copies the nodes on the key's\n"
          "walk and shares the rest. Adding the empty key gives the same keys back.")
      .def(
          "remove",
          [](const py::object& self, const py::handle& key) -> py::object {
            const PySet& s = self.cast<const PySet&>();
            ss::StringSet out = ss::remove(s.set, keyBytes(key));
            if (ss::identical(out, s.set)) return self;
            return py::cast(PySet{std::move(out), std::nullopt});
          },
          py::arg("key"),
          "A new set without key; this set is unchanged. A key that is not a member gives this very set\n"
          "back (no error, nothing allocated). O(depth x f).")
      .def(
          "__or__", [](const PySet& a, const PySet& b) { return algebra(a, b, ss::setUnion); },
          py::is_operator(),
          "The union. O(the entries on the walks to where the sets differ), shared subtrees taken whole;\n"
          "the GIL is released.")
      .def(
          "__and__", [](const PySet& a, const PySet& b) { return algebra(a, b, ss::setIntersection); },
          py::is_operator(),
          "The intersection. O(the entries on the walks to where the sets differ), as the union; the GIL\n"
          "is released.")
      .def(
          "__sub__", [](const PySet& a, const PySet& b) { return algebra(a, b, ss::setDifference); },
          py::is_operator(),
          "The keys of this set not in other. O(the entries on the walks to where the sets differ), as\n"
          "the union; the GIL is released.")
      .def(
          "__xor__", [](const PySet& a, const PySet& b) { return algebra(a, b, symmetricDifference); },
          py::is_operator(),
          "The keys in exactly one of the sets: O(three walks as the union's); the GIL is released.")
      .def(
          "__eq__",
          [](const PySet& a, const PySet& b) {
            const ss::StringSet x = a.set;
            const ss::StringSet y = b.set;
            py::gil_scoped_release release;
            return x == y;
          },
          py::is_operator(),
          "Equality by contents (the same keys). O(1) when the sizes differ, else a walk of both that\n"
          "skips shared subtrees and stops at the first difference.")
      .def(
          "__ne__",
          [](const PySet& a, const PySet& b) {
            const ss::StringSet x = a.set;
            const ss::StringSet y = b.set;
            py::gil_scoped_release release;
            return !(x == y);
          },
          py::is_operator(), "Inequality by contents: not ==, O(the cost of ==).")
      .def(
          "__hash__",
          [](PySet& s) {
            if (!s.hash) {
              const ss::StringSet x = s.set;
              Py_hash_t h = 0;
              {
                py::gil_scoped_release release;
                h = contentHash(x);
              }
              s.hash = h;
            }
            return *s.hash;
          },
          "A hash of the contents: sets that are equal hash alike. O(total key bytes) the first time,\n"
          "then O(1).")
      .def(
          "prefix",
          [](const PySet& s, const py::handle& prefix, bool asBytes) {
            return Keys::of(s.set, keyBytes(prefix), asBytes);
          },
          py::arg("prefix"), py::kw_only(), py::arg("bytes") = false,
          "The keys that begin with prefix (prefix itself included when stored), as a lazy sized\n"
          "KeyView. O(depth x f) to make (the view knows its size and ranks); nothing is listed.")
      .def(
          "count_prefix",
          [](const PySet& s, const py::handle& p) { return ss::countPrefix(s.set, keyBytes(p)); },
          py::arg("prefix"),
          "How many keys begin with prefix (all for the empty prefix). O(depth): the count is read, not "
          "counted.")
      .def(
          "longest_prefix_of",
          [](const PySet& s, const py::handle& text, bool asBytes) {
            return optionalKey(ss::longestPrefixOf(s.set, keyBytes(text)), asBytes);
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "The longest key that text begins with (text itself included), or None. One walk down text, "
          "O(depth).")
      .def(
          "prefixes_of",
          [](const PySet& s, const py::handle& text, bool asBytes) {
            py::list out;
            for (const std::string_view key : ss::prefixesOf(s.set, keyBytes(text)))
              out.append(keyOf(key, asBytes));
            return out;
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "A list of every key that text begins with, shortest first. One walk down text, O(depth).")
      .def(
          "lower_bound",
          [](const PySet& s, const py::handle& key, bool asBytes) -> py::object {
            const auto it = ss::lowerBound(s.set, keyBytes(key));
            return it == s.set.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false, "The first key >= key, or None. O(depth).")
      .def(
          "upper_bound",
          [](const PySet& s, const py::handle& key, bool asBytes) -> py::object {
            const auto it = ss::upperBound(s.set, keyBytes(key));
            return it == s.set.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false, "The first key > key, or None. O(depth).")
      .def(
          "rank", [](const PySet& s, const py::handle& key) { return ss::rank(s.set, keyBytes(key)); },
          py::arg("key"), "How many keys are less than key: the index key has, or would have. O(depth x f).")
      .def(
          "__getitem__",
          [](const PySet& s, const py::handle& index) {
            return Keys{s.set, "", 0, s.set.size(), false}.subscript(index);
          },
          "s[i]: the key of rank i (negative i counts from the end; IndexError outside), O(depth x f).\n"
          "s[a:b:c]: a list of the keys that the slice of ranks picks, O(depth x f) plus a step per key\n"
          "walked.")
      .def(
          "diff",
          [](const PySet& a, const PySet& b, bool asBytes) {
            const ss::StringSet x = a.set;
            const ss::StringSet y = b.set;
            std::vector<std::pair<std::string, ss::DiffSide>> items;
            {
              py::gil_scoped_release release;
              ss::diff(x, y, [&](std::string_view key, ss::DiffSide side) { items.emplace_back(key, side); });
            }
            return makeIter(std::make_unique<DiffWalk>(std::move(items), asBytes));
          },
          py::arg("other"), py::kw_only(), py::arg("bytes") = false,
          "An iterator of (key, DiffSide) for every key in only one of the sets, in ascending order:\n"
          "ONLY_IN_A for a key of this set that other lacks, ONLY_IN_B for the other way round. The\n"
          "differences are found in one walk (GIL released) that skips every subtree both versions\n"
          "share: O(changes x depth x f) for two versions some changes apart, plus the keys reported.")
      .def(
          "save",
          [](const PySet& s, const py::handle& path) {
            const ss::StringSet x = s.set;
            const std::filesystem::path where = fsPath(path);
            onFile(path, [&] { ss::saveFile(x, where); });
          },
          py::arg("path"),
          "Writes the set's file image to path atomically (a temporary beside it, fsync, rename).\n"
          "O(total key bytes + image size); the GIL is released. OSError when it cannot be written.")
      .def_static(
          "load",
          [](const py::handle& path) {
            const std::filesystem::path where = fsPath(path);
            return PySet{onFile(path, [&] { return ss::loadFile(where); }), std::nullopt};
          },
          py::arg("path"),
          "The set in the file at path, checked whole first. O(image size + nodes); the GIL is released.\n"
          "OSError when it cannot be read, FormatError when its bytes are not a sound image.")
      .def(
          "__copy__", [](const py::object& self) { return self; }, "The same set: sets never change. O(1).")
      .def(
          "__deepcopy__", [](const py::object& self, const py::handle& /*memo*/) { return self; },
          py::arg("memo"), "The same set: sets never change. O(1).")
      .def(py::pickle([](const PySet& s) { return py::make_tuple(imageOf(s.set)); },
                      [](const py::tuple& state) {
                        if (state.size() != 1 || !py::isinstance<py::bytes>(state[0])) {
                          throw py::value_error("a StringSet's pickled state is one bytes object");
                        }
                        return PySet{setOfImage(state[0].cast<py::bytes>()), std::nullopt};
                      }),
           "Pickles as the set's file image: O(total key bytes + image size) each way, checked whole\n"
           "when loaded (FormatError for damaged bytes).")
      .def(
          "__repr__",
          [](const PySet& s) {
            return describeKeys(Keys{s.set, "", 0, s.set.size(), false}, "StringSet");
          },
          "The size and the first few keys. O(depth).");

  py::class_<MappedKeys>(m, "MappedKeyView",
                         "The keys of a mapped set that begin with a prefix: a lazy sized view made by\n"
                         "MappedStringSet.prefix() and keys_as_bytes().")
      .def(
          "__len__", [](const MappedKeys& k) { return k.count; }, "The number of keys. O(1).")
      .def(
          "__bool__", [](const MappedKeys& k) { return k.count != 0; },
          "True when some key has the prefix. O(1).")
      .def(
          "__iter__", [](const MappedKeys& k) { return k.iter(); },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "__contains__",
          [](const MappedKeys& k, const py::handle& key) {
            const std::string_view bytes = keyBytes(key);
            return bytes.starts_with(k.prefix) && k.set.contains(bytes);
          },
          "True when key has the prefix and is in the set. O(depth).")
      .def_property_readonly(
          "prefix", [](const MappedKeys& k) { return keyOf(k.prefix, k.asBytes); },
          "The prefix every key of the view begins with. O(length of the prefix).")
      .def(
          "__repr__", [](const MappedKeys& k) { return describeMapped(k, "MappedKeyView"); },
          "The prefix, the size and the first few keys. O(depth).");

  py::class_<ss::MappedStringSet> mapped(
      m, "MappedStringSet",
      "A read-only set that answers from a memory-mapped set file, as the StringSet that\n"
      "StringSet.load() gives for the file would. Opening is O(1) whatever the size;\n"
      "queries check every step, so a damaged file gives wrong answers at worst, never a\n"
      "crash (verify() checks it whole). The file must not change while it is mapped.");
  mapped
      .def(py::init([](const py::handle& path) {
             const std::filesystem::path where = fsPath(path);
             return onFile(path, [&] { return ss::MappedStringSet(where); });
           }),
           py::arg("path"),
           "Maps the file at path and checks its header. O(1). OSError when it cannot be opened or\n"
           "mapped, FormatError when it is not a set file.")
      .def("__len__", &ss::MappedStringSet::size, "The number of keys. O(1).")
      .def(
          "__bool__", [](const ss::MappedStringSet& s) { return !s.empty(); },
          "True when the set has a key. O(1).")
      .def(
          "__contains__",
          [](const ss::MappedStringSet& s, const py::handle& key) { return s.contains(keyBytes(key)); },
          "True when key is a member. O(depth); allocates nothing.")
      .def(
          "__iter__",
          [](const ss::MappedStringSet& s) {
            return MappedKeys{s, "", s.size(), false}.iter();
          },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "keys_as_bytes",
          [](const ss::MappedStringSet& s) {
            return MappedKeys{s, "", s.size(), true};
          },
          "Every key as bytes: a MappedKeyView of the whole set. O(1).")
      .def(
          "prefix",
          [](const ss::MappedStringSet& s, const py::handle& prefix, bool asBytes) {
            const std::string_view p = keyBytes(prefix);
            return MappedKeys{s, std::string(p), ss::countPrefix(s, p), asBytes};
          },
          py::arg("prefix"), py::kw_only(), py::arg("bytes") = false,
          "The keys that begin with prefix, as a lazy sized MappedKeyView. O(depth of prefix).")
      .def(
          "count_prefix",
          [](const ss::MappedStringSet& s, const py::handle& p) { return ss::countPrefix(s, keyBytes(p)); },
          py::arg("prefix"), "How many keys begin with prefix. O(depth): each node records its count.")
      .def(
          "longest_prefix_of",
          [](const ss::MappedStringSet& s, const py::handle& text, bool asBytes) {
            return optionalKey(ss::longestPrefixOf(s, keyBytes(text)), asBytes);
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "The longest key that text begins with, or None. O(depth along text).")
      .def(
          "lower_bound",
          [](const ss::MappedStringSet& s, const py::handle& key, bool asBytes) -> py::object {
            const auto it = ss::lowerBound(s, keyBytes(key));
            return it == s.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false,
          "The first key >= key, or None. O(depth of key + depth of the key found).")
      .def(
          "upper_bound",
          [](const ss::MappedStringSet& s, const py::handle& key, bool asBytes) -> py::object {
            // key + "\0" is the least string greater than key, so the first key not less than it is
            // the first key greater than key.
            std::string after(keyBytes(key));
            after.push_back('\0');
            const auto it = ss::lowerBound(s, after);
            return it == s.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false,
          "The first key > key, or None. O(depth of key + depth of the key found).")
      .def(
          "prefixes_of",
          [](const ss::MappedStringSet& s, const py::handle& text, bool asBytes) {
            // The longest stored prefix of the text, then the longest of that one less its last byte,
            // and so on: one walk per prefix found.
            std::vector<ss::Key> found;
            std::string_view rest = keyBytes(text);
            while (!rest.empty()) {
              std::optional<ss::Key> key = ss::longestPrefixOf(s, rest);
              if (!key) break;
              found.push_back(std::move(*key));
              rest = found.back().view().substr(0, found.back().size() - 1);
            }
            py::list out;
            for (auto it = found.rbegin(); it != found.rend(); ++it) out.append(keyOf(it->view(), asBytes));
            return out;
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "A list of every key that text begins with, shortest first. O(depth along text) per key found.")
      .def(
          "to_string_set",
          [](const ss::MappedStringSet& s) {
            py::gil_scoped_release release;  // the caller's reference holds the set meanwhile
            return PySet{s.toStringSet(), std::nullopt};
          },
          "An updatable StringSet with the same keys, the image checked whole first (FormatError).\n"
          "O(image size + nodes); the GIL is released.")
      .def(
          "verify",
          [](const ss::MappedStringSet& s) {
            py::gil_scoped_release release;
            s.verify();
          },
          "Checks the whole image (checksum, header, every record); FormatError at the first fault.\n"
          "O(image size + key bytes); the GIL is released.")
      .def(
          "stats",
          [](const ss::MappedStringSet& s) {
            const ss::FileStats st = s.stats();
            py::dict out;
            out["keys"] = st.keys;
            out["nodes"] = st.nodes;
            out["height"] = st.height;
            out["key_bytes"] = st.keyBytes;
            out["longest_key"] = st.longestKey;
            out["image_bytes"] = st.imageBytes;
            return out;
          },
          "The numbers the file's header records, as a dict: keys, nodes, height, key_bytes, longest_key,\n"
          "image_bytes. O(1).")
      .def_property_readonly("name", &ss::MappedStringSet::name,
                             "The file's name as messages give it. O(length of the name).")
      .def(
          "__repr__",
          [](const ss::MappedStringSet& s) {
            return describeMapped(MappedKeys{s, "", s.size(), false},
                                  "MappedStringSet " + reprOfKey(s.name()));
          },
          "The file's name, the size and the first few keys. O(depth).");

  setContainsSlot<PySet, setContains>(set);
  setContainsSlot<ss::MappedStringSet, mappedContains>(mapped);
}
