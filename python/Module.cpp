// The Python module `stringset`: StringSet, its key views and iterators, MappedStringSet, SortedWriter,
// FormatError.
//
// Keys go in as str (UTF-8) or bytes and come out as str where their bytes are valid UTF-8, as bytes
// otherwise, or always as bytes where the caller asks (`bytes=True`, `keys_as_bytes()`). The walks
// that run per key (iteration, listing) are plain CPython iterator slots, so a listing costs what the
// library's walk and the making of each key object cost, not a call through the binding layer per key.
// Calls whose cost grows with the sets (building, set algebra, equality, hashing, diff, files) run
// with the GIL released; the set handles they read (StringSet or MappedStringSet) are copies made
// while it was held.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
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

// What a walk of `Set` meets where the image's counts promise more keys than its walk finds: only a
// damaged mapped image does that (a StringSet's counts are always right).
[[noreturn]] void countsWrong(const ss::StringSet& /*set*/) {
  throw std::logic_error("a set's counts do not match its keys");
}
[[noreturn]] void countsWrong(const ss::MappedStringSet& set) {
  throw ss::FormatError(set.name(), "the counts of the image do not match its keys");
}

// The keys of a set of either kind from one position, `left` of them, forwards or backwards. The walk
// also stops at the set's end, so a damaged mapped image whose counts are wrong ends it early.
template <typename Set>
struct SetWalk final : Walk {
  using Iter = typename Set::const_iterator;
  SetWalk(Set set, Iter at, std::size_t count, bool reverse, bool asBytes)
      : set_(std::move(set)),
        at_(std::move(at)),
        end_(set_.end()),
        left_(count),
        reverse_(reverse),
        asBytes_(asBytes) {}
  PyObject* next() override {
    if (left_ == 0) return nullptr;
    if (reverse_) --at_;
    if (at_ == end_) {
      left_ = 0;
      return nullptr;
    }
    PyObject* key = keyObject(*at_, asBytes_);
    if (key == nullptr) return nullptr;
    --left_;
    if (!reverse_) ++at_;
    return key;
  }
  [[nodiscard]] std::size_t left() const override { return left_; }

 private:
  Set set_;  // holds the nodes or the mapping that the iterator walks
  Iter at_;
  Iter end_;
  std::size_t left_;
  bool reverse_;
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

// The keys of `set` (either kind) under `prefix`: the ranks [start, start + count) of the set.
template <typename Set>
struct KeysOf {
  Set set;
  std::string prefix;
  std::size_t start = 0;
  std::size_t count = 0;
  bool asBytes = false;

  static KeysOf of(const Set& set, std::string_view prefix, bool asBytes) {
    return {set, std::string(prefix), ss::rank(set, prefix), ss::countPrefix(set, prefix), asBytes};
  }
  // The position of the i-th key of the range, for i <= count.
  [[nodiscard]] typename Set::const_iterator at(std::size_t i) const {
    if (i == 0) return ss::prefixRange(set, prefix).begin();
    if (i == count) return ss::prefixRange(set, prefix).end();
    return ss::lowerBound(set, ss::nth(set, start + i).view());
  }
  [[nodiscard]] py::object iter(bool reverse) const {
    return makeIter(std::make_unique<SetWalk<Set>>(set, at(reverse ? count : 0), count, reverse, asBytes));
  }
  [[nodiscard]] bool contains(std::string_view key) const {
    return key.starts_with(prefix) && set.contains(key);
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
    typename Set::const_iterator it = at(static_cast<std::size_t>(forward ? first : first + 1));
    const Py_ssize_t stride = forward ? step : -step;
    for (Py_ssize_t taken = 0; taken < length; ++taken) {
      if (taken > 0) {
        for (Py_ssize_t s = 0; s < stride; ++s) {
          if (it == set.end()) countsWrong(set);  // a step on from the end, on a damaged image
          if (forward) {
            ++it;
          } else {
            --it;
          }
        }
      } else if (!forward) {
        --it;
      }
      if (it == set.end()) countsWrong(set);
      PyObject* key = keyObject(*it, asBytes);
      if (key == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(out.ptr(), taken, key);
    }
    return out;
  }
};

using Keys = KeysOf<ss::StringSet>;
using MappedKeys = KeysOf<ss::MappedStringSet>;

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

// A mapped set as Python holds it, with its hash once computed: the image never changes while it is
// mapped, so neither does the hash.
struct PyMapped {
  ss::MappedStringSet set;
  std::optional<Py_hash_t> hash;
};

// The library's set behind a Python set of either kind: a copy (O(1), sharing the nodes or the
// mapping) to be read with the GIL released.
ss::StringSet libSet(const PySet& s) { return s.set; }
ss::MappedStringSet libSet(const PyMapped& s) { return s.set; }

// A hash of the keys in listing order: sets with the same keys list them in the same order, whatever
// their kinds and shapes, so equal sets hash alike.
template <typename Set>
Py_hash_t contentHash(const Set& set) {
  std::size_t h = 0xcbf29ce484222325ULL ^ set.size();
  for (const std::string_view key : set) {
    h ^= std::hash<std::string_view>{}(key);
    h *= 0x100000001b3ULL;
    h ^= h >> 29;
  }
  auto out = static_cast<Py_hash_t>(h);
  return out == -1 ? -2 : out;
}

// The hash of either kind, computed once with the GIL released, then kept.
template <typename Py>
Py_hash_t hashOf(Py& s) {
  if (!s.hash) {
    const auto x = libSet(s);
    Py_hash_t h = 0;
    {
      py::gil_scoped_release release;
      h = contentHash(x);
    }
    s.hash = h;
  }
  return *s.hash;
}

ss::StringSet toSet(const ss::StringSet& set) { return set; }
// Checks the image whole (FormatError when damaged): no damaged image is copied on as sound.
ss::StringSet toSet(const ss::MappedStringSet& set) { return set.toStringSet(); }

// The image of a set of either kind as bytes, for pickling: for a mapped set, that of the StringSet
// it holds, which is its own image when the file is sound.
template <typename Set>
py::bytes imageOf(const Set& set) {
  std::string image;
  {
    py::gil_scoped_release release;
    std::ostringstream out;
    ss::save(toSet(set), out);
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

// The set operations, for sets of either kind.
enum class Op { Union, Intersection, Difference, SymmetricDifference };

template <typename A, typename B>
ss::StringSet combine(const A& a, const B& b, Op op) {
  switch (op) {
    case Op::Union:
      return ss::setUnion(a, b);
    case Op::Intersection:
      return ss::setIntersection(a, b);
    case Op::Difference:
      return ss::setDifference(a, b);
    case Op::SymmetricDifference:
      return ss::setUnion(ss::setDifference(a, b), ss::setDifference(b, a));
  }
  throw std::logic_error("no such set operation");
}

template <typename A, typename B>
PySet algebra(const A& a, const B& b, Op op) {
  const auto x = libSet(a);
  const auto y = libSet(b);
  py::gil_scoped_release release;
  return {combine(x, y, op), std::nullopt};
}

template <typename A, typename B>
bool equal(const A& a, const B& b) {
  const auto x = libSet(a);
  const auto y = libSet(b);
  py::gil_scoped_release release;
  return x == y;
}

// The (key, side) pairs of a diff between sets of either kind, found in one walk without the GIL.
template <typename A, typename B>
py::object diffOf(const A& a, const B& b, bool asBytes) {
  const auto x = libSet(a);
  const auto y = libSet(b);
  std::vector<std::pair<std::string, ss::DiffSide>> items;
  {
    py::gil_scoped_release release;
    ss::diff(x, y, [&](std::string_view key, ss::DiffSide side) { items.emplace_back(key, side); });
  }
  return makeIter(std::make_unique<DiffWalk>(std::move(items), asBytes));
}

template <typename Set>
std::string describeKeys(const KeysOf<Set>& keys, const std::string& head) {
  SetWalk<Set> walk(keys.set, keys.at(0), keys.count, false, keys.asBytes);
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
bool mappedContains(const PyMapped& s, std::string_view key) { return s.set.contains(key); }

// The methods of a view of either kind: `name` is KeyView or MappedKeyView.
template <typename Set>
void defineView(py::module_& m, const char* name, const char* doc) {
  using View = KeysOf<Set>;
  py::class_<View>(m, name, doc)
      .def(
          "__len__", [](const View& k) { return k.count; }, "The number of keys. O(1).")
      .def(
          "__bool__", [](const View& k) { return k.count != 0; }, "True when some key has the prefix. O(1).")
      .def(
          "__iter__", [](const View& k) { return k.iter(false); },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "__reversed__", [](const View& k) { return k.iter(true); },
          "The keys in descending order. O(depth x f) to start, then O(1) amortised per key.")
      .def(
          "__contains__", [](const View& k, const py::handle& key) { return k.contains(keyBytes(key)); },
          "True when key has the prefix and is in the set. O(depth).")
      .def(
          "__getitem__", [](const View& k, const py::handle& index) { return k.subscript(index); },
          "view[i]: the i-th key of the view (negative i counts from the end; IndexError outside),\n"
          "O(depth x f). view[a:b:c]: a list of the keys that the slice picks, O(depth x f) plus a step\n"
          "per key walked.")
      .def_property_readonly(
          "prefix", [](const View& k) { return keyOf(k.prefix, k.asBytes); },
          "The prefix every key of the view begins with. O(length of the prefix).")
      .def(
          "__repr__", [name](const View& k) { return describeKeys(k, name); },
          "The prefix, the size and the first few keys. O(depth x f).");
}

// The operators, equality and diff of `Self` (PySet or PyMapped) with `Other` (either); `cost` is
// what the set operations and diff cost for this pair. A set of another type gives NotImplemented.
// The reads that a StringSet and a MappedStringSet answer alike, bound once for both: `View` is the
// kind's key view, named `viewName` in the docstrings.
template <typename Self, typename View, typename Class>
void defineReads(Class& cls, const char* viewName) {
  static const std::string prefixDoc =
      std::string("The keys that begin with prefix (prefix itself included when stored), as a lazy sized\n") +
      viewName + ". O(depth x f) to make (the view knows its size and ranks); nothing is listed.";
  static const std::string bytesDoc =
      std::string("Every key as bytes: a ") + viewName + " of the whole set. O(1).";
  cls.def(
         "__len__", [](const Self& s) { return s.set.size(); }, "The number of keys. O(1).")
      .def(
          "__bool__", [](const Self& s) { return !s.set.empty(); }, "True when the set has a key. O(1).")
      .def(
          "__contains__", [](const Self& s, const py::handle& key) { return s.set.contains(keyBytes(key)); },
          "True when key is a member. O(depth): one search per trie level; allocates nothing.")
      .def(
          "__iter__",
          [](const Self& s) {
            return View{s.set, "", 0, s.set.size(), false}.iter(false);
          },
          "The keys in ascending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "__reversed__",
          [](const Self& s) {
            return View{s.set, "", 0, s.set.size(), false}.iter(true);
          },
          "The keys in descending order. O(depth) to start, then O(1) amortised per key.")
      .def(
          "keys_as_bytes",
          [](const Self& s) {
            return View{s.set, "", 0, s.set.size(), true};
          },
          bytesDoc.c_str())
      .def(
          "prefix",
          [](const Self& s, const py::handle& prefix, bool asBytes) {
            return View::of(s.set, keyBytes(prefix), asBytes);
          },
          py::arg("prefix"), py::kw_only(), py::arg("bytes") = false, prefixDoc.c_str())
      .def(
          "count_prefix",
          [](const Self& s, const py::handle& p) { return ss::countPrefix(s.set, keyBytes(p)); },
          py::arg("prefix"),
          "How many keys begin with prefix (all for the empty prefix). O(depth): each node records its\n"
          "count.")
      .def(
          "longest_prefix_of",
          [](const Self& s, const py::handle& text, bool asBytes) {
            return optionalKey(ss::longestPrefixOf(s.set, keyBytes(text)), asBytes);
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "The longest key that text begins with (text itself included), or None. One walk down text,\n"
          "O(depth).")
      .def(
          "prefixes_of",
          [](const Self& s, const py::handle& text, bool asBytes) {
            py::list out;
            for (const std::string_view key : ss::prefixesOf(s.set, keyBytes(text)))
              out.append(keyOf(key, asBytes));
            return out;
          },
          py::arg("text"), py::kw_only(), py::arg("bytes") = false,
          "A list of every key that text begins with, shortest first. One walk down text, O(depth).")
      .def(
          "lower_bound",
          [](const Self& s, const py::handle& key, bool asBytes) -> py::object {
            const auto it = ss::lowerBound(s.set, keyBytes(key));
            return it == s.set.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false,
          "The first key >= key, or None. O(depth of key + depth of the key found).")
      .def(
          "upper_bound",
          [](const Self& s, const py::handle& key, bool asBytes) -> py::object {
            const auto it = ss::upperBound(s.set, keyBytes(key));
            return it == s.set.end() ? py::none() : keyOf(*it, asBytes);
          },
          py::arg("key"), py::kw_only(), py::arg("bytes") = false,
          "The first key > key, or None. O(depth of key + depth of the key found).")
      .def(
          "rank", [](const Self& s, const py::handle& key) { return ss::rank(s.set, keyBytes(key)); },
          py::arg("key"),
          "How many keys are less than key: the index key has, or would have. O(depth x f): each entry\n"
          "passed on the walk down adds its subtree's count.")
      .def(
          "__getitem__",
          [](const Self& s, const py::handle& index) {
            return View{s.set, "", 0, s.set.size(), false}.subscript(index);
          },
          "s[i]: the key of rank i (negative i counts from the end; IndexError outside), O(depth x f).\n"
          "s[a:b:c]: a list of the keys that the slice of ranks picks, O(depth x f) plus a step per key\n"
          "walked.")
      .def(
          "__hash__", [](Self& s) { return hashOf(s); },
          "A hash of the contents, the same for a StringSet and a MappedStringSet of the same keys, so\n"
          "that sets of both kinds mix in sets and dicts. O(total key bytes) the first time (the GIL\n"
          "released), then O(1).");
}

template <typename Self, typename Other, typename Class>
void defineBinary(Class& cls, const std::string& cost, const std::string& diffCost) {
  static const std::string union_ = "The union, a StringSet. " + cost;
  static const std::string intersection = "The intersection, a StringSet. " + cost;
  static const std::string difference = "The keys of this set not in other, a StringSet. " + cost;
  static const std::string symmetric =
      "The keys in exactly one of the sets, a StringSet: three walks. " + cost;
  static const std::string diff =
      "An iterator of (key, DiffSide) for every key in only one of the sets, in ascending order:\n"
      "ONLY_IN_A for a key of this set that other lacks, ONLY_IN_B for the other way round. The\n"
      "differences are found in one walk with the GIL released: " +
      diffCost;
  cls.def(
         "__or__", [](const Self& a, const Other& b) { return algebra(a, b, Op::Union); }, py::is_operator(),
         union_.c_str())
      .def(
          "__and__", [](const Self& a, const Other& b) { return algebra(a, b, Op::Intersection); },
          py::is_operator(), intersection.c_str())
      .def(
          "__sub__", [](const Self& a, const Other& b) { return algebra(a, b, Op::Difference); },
          py::is_operator(), difference.c_str())
      .def(
          "__xor__", [](const Self& a, const Other& b) { return algebra(a, b, Op::SymmetricDifference); },
          py::is_operator(), symmetric.c_str())
      .def(
          "__eq__", [](const Self& a, const Other& b) { return equal(a, b); }, py::is_operator(),
          "Equality by contents (the same keys), whatever the kinds. O(1) when the sizes differ, else\n"
          "a walk of both in step that stops at the first difference (two StringSets skip the subtrees\n"
          "they share); the GIL is released.")
      .def(
          "__ne__", [](const Self& a, const Other& b) { return !equal(a, b); }, py::is_operator(),
          "Inequality by contents: not ==, O(the cost of ==).")
      .def(
          "diff", [](const Self& a, const Other& b, bool asBytes) { return diffOf(a, b, asBytes); },
          py::arg("other"), py::kw_only(), py::arg("bytes") = false, diff.c_str());
}

// Runs `write` (which saves to the file at `path`) with the GIL released, OSError naming the path.
template <typename F>
void saveTo(const py::handle& path, F&& write) {
  const std::filesystem::path where = fsPath(path);
  onFile(path, [&] { write(where); });
}

// Writes the keys of a mapped set to a file in bounded memory, after checking the image whole, so
// that a damaged file is refused (FormatError) rather than copied on without the keys it lost.
void saveMapped(const ss::MappedStringSet& set, const std::filesystem::path& where, bool direct) {
  set.verify();
  ss::SortedWriter writer(where, ss::SaveOptions{direct});
  for (const std::string_view key : set) writer.add(key);
  writer.finish();
}

// A SortedWriter as Python holds it: the writer until it is finished or abandoned, and the target's
// path for OSError. Every call runs with the GIL held but finish(), which takes the writer out
// first, so no two threads ever work on one writer at once.
struct PyWriter {
  std::optional<ss::SortedWriter> writer;
  py::object path;
  std::uint64_t added = 0;

  ss::SortedWriter& live() {
    if (!writer) throw py::value_error("the SortedWriter is finished or abandoned");
    return *writer;
  }
  bool add(const py::handle& key) {
    ss::SortedWriter& w = live();
    try {
      const bool fresh = w.add(keyBytes(key));
      added = w.size();
      return fresh;
    } catch (const std::system_error& error) {
      writer.reset();  // spent: its temporaries go now
      raiseOSError(error, path.ptr());
    }
  }
  void finish() {
    ss::SortedWriter w = std::move(live());
    writer.reset();
    onFile(path, [&] { w.finish(); });
  }
};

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

MappedStringSet(path) answers the same reads from a memory-mapped set file, opened in O(1); it
compares, hashes and combines with StringSets by contents (the operators give StringSets).
SortedWriter(path) writes a set file from keys in ascending order in bounded memory.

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

  defineView<ss::StringSet>(
      m, "KeyView",
      "The keys of a set that begin with a prefix, in order: a lazy, sized, indexable view made\n"
      "by StringSet.prefix() and keys_as_bytes(). Nothing is listed until it is iterated; it\n"
      "holds the set it came from, which never changes.");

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
          "canonical",
          [](const PySet& s) {
            const ss::StringSet x = s.set;
            ss::StringSet out;
            {
              py::gil_scoped_release release;
              out = ss::canonical(x);
            }
            return PySet{std::move(out), s.hash};
          },
          "The same keys in the compact shape a fresh build gives them, so a set that removals left\n"
          "sparse gets the heap and the lookup depth of a fresh build back. O(nodes) in one ordered walk,\n"
          "sorting nothing; the GIL is released.")
      .def(
          "save",
          [](const PySet& s, const py::handle& path, bool direct) {
            const ss::StringSet x = s.set;
            saveTo(path, [&](const std::filesystem::path& where) {
              ss::saveFile(x, where, ss::SaveOptions{direct});
            });
          },
          py::arg("path"), py::arg("direct") = false,
          "Writes the set's file image to path. By default only a regular file (or nothing) may be there,\n"
          "and it is replaced atomically (a temporary beside it, fsync, rename): an error leaves what was\n"
          "there. direct=True writes straight into what is at path (a device, a FIFO, /dev/stdout, or a\n"
          "file truncated and rewritten in place, not atomically). O(total key bytes + image size), the\n"
          "image built in memory first; the GIL is released. OSError when it cannot be written.")
      .def_static(
          "load",
          [](const py::handle& path, std::uint64_t maxKeyBytes) {
            const std::filesystem::path where = fsPath(path);
            return PySet{onFile(path, [&] { return ss::loadFile(where, ss::LoadOptions{maxKeyBytes}); }),
                         std::nullopt};
          },
          py::arg("path"), py::arg("max_key_bytes") = 0,
          "The set in the file at path, checked whole first. O(image size + nodes); the GIL is released.\n"
          "OSError when it cannot be read, FormatError when its bytes are not a sound image, ValueError\n"
          "when its keys hold more than max_key_bytes bytes in all (checked before anything is built;\n"
          "0, the default, stands for the machine's physical memory).")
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

  defineView<ss::MappedStringSet>(
      m, "MappedKeyView",
      "The keys of a mapped set that begin with a prefix, in order: a lazy, sized,\n"
      "indexable view made by MappedStringSet.prefix() and keys_as_bytes(). It holds\n"
      "the mapping it came from.");

  py::class_<PyMapped> mapped(
      m, "MappedStringSet",
      "A read-only set that answers from a memory-mapped set file, as the StringSet that\n"
      "StringSet.load() gives for the file would. Opening is O(1) whatever the size;\n"
      "queries check every step, so a damaged file gives wrong answers at worst, never a\n"
      "crash (verify() checks it whole). The file must not change while it is mapped.\n"
      "It compares, hashes and combines with StringSets by contents; the set operations give\n"
      "StringSets. A pickle of it is a StringSet's (see __reduce__).");
  mapped
      .def(py::init([](const py::handle& path) {
             const std::filesystem::path where = fsPath(path);
             return PyMapped{onFile(path, [&] { return ss::MappedStringSet(where); }), std::nullopt};
           }),
           py::arg("path"),
           "Maps the file at path and checks its header. O(1). OSError when it cannot be opened or\n"
           "mapped, FormatError when it is not a set file.")
      .def(
          "to_string_set",
          [](const PyMapped& s, std::uint64_t maxKeyBytes) {
            const ss::MappedStringSet x = s.set;
            const std::optional<Py_hash_t> hash = s.hash;  // read while the GIL is held
            py::gil_scoped_release release;
            return PySet{x.toStringSet(ss::LoadOptions{maxKeyBytes}), hash};
          },
          py::arg("max_key_bytes") = 0,
          "An updatable StringSet with the same keys, the image checked whole first (FormatError).\n"
          "O(image size + nodes); the GIL is released. ValueError when the keys hold more than\n"
          "max_key_bytes bytes in all (0, the default: the machine's physical memory).")
      .def(
          "save",
          [](const PyMapped& s, const py::handle& path, bool direct) {
            const ss::MappedStringSet x = s.set;
            saveTo(path, [&](const std::filesystem::path& where) { saveMapped(x, where, direct); });
          },
          py::arg("path"), py::arg("direct") = false,
          "Writes the set's file image to path, as StringSet.save does (direct likewise), in bounded\n"
          "memory: the image is checked whole first (FormatError when it is damaged), then its keys go\n"
          "through a SortedWriter. O(image size + key bytes); the GIL is released. Saving over the\n"
          "mapped file itself is safe: the file is replaced by renaming and the mapping keeps the old one.")
      .def(
          "verify",
          [](const PyMapped& s) {
            const ss::MappedStringSet x = s.set;
            py::gil_scoped_release release;
            x.verify();
          },
          "Checks the whole image (checksum, header, every record); FormatError at the first fault.\n"
          "O(image size + key bytes); the GIL is released.")
      .def(
          "stats",
          [](const PyMapped& s) {
            const ss::FileStats st = s.set.stats();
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
      .def_property_readonly(
          "name", [](const PyMapped& s) { return s.set.name(); },
          "The file's name as messages give it. O(length of the name).")
      .def(
          "__copy__", [](const py::object& self) { return self; }, "The same set: it never changes. O(1).")
      .def(
          "__deepcopy__", [](const py::object& self, const py::handle& /*memo*/) { return self; },
          py::arg("memo"), "The same set: it never changes. O(1).")
      .def(
          "__reduce__",
          [](const PyMapped& s) {
            const py::object fromImage = py::module_::import("stringset").attr("_string_set_of_image");
            return py::make_tuple(fromImage, py::make_tuple(imageOf(s.set)));
          },
          "Pickles as a StringSet with the same keys (equal to this set, and hashing alike), through\n"
          "the file image: a pickle holds the keys, not a path to a file that may change or be absent\n"
          "where it is loaded. The image is checked whole first (FormatError when damaged).\n"
          "O(image size + nodes) to pickle, O(image size + nodes) to load.")
      .def(
          "__repr__",
          [](const PyMapped& s) {
            return describeKeys(MappedKeys{s.set, "", 0, s.set.size(), false},
                                "MappedStringSet " + reprOfKey(s.set.name()));
          },
          "The file's name, the size and the first few keys. O(depth).");

  // What a pickled MappedStringSet loads through: a Python function of the module, which pickle names
  // by reference (a pybind11 function cannot be named so). It builds the StringSet as a StringSet's
  // own pickle does, checking the image whole.
  py::exec(R"py(
def _string_set_of_image(image):
    """The StringSet of a pickled MappedStringSet's file image. O(image size + nodes)."""
    s = StringSet.__new__(StringSet)
    s.__setstate__((image,))
    return s
)py",
           m.attr("__dict__"));

  const std::string twoSets =
      "O(the entries on the walks to where the sets differ), shared subtrees taken whole; the GIL\n"
      "is released.";
  const std::string twoDiff =
      "it skips every subtree both versions share: O(changes x depth x f) for two versions some changes\n"
      "apart, plus the keys reported.";
  const std::string mixedSets =
      "With a mapped set, a new set built from the keys in order: O(keys of both + their bytes); the\n"
      "GIL is released.";
  const std::string mixedDiff =
      "a mapped set shares no nodes with the other set, so the walk visits every key of both,\n"
      "O(keys of both).";
  defineReads<PySet, Keys>(set, "KeyView");
  defineReads<PyMapped, MappedKeys>(mapped, "MappedKeyView");
  defineBinary<PySet, PySet>(set, twoSets, twoDiff);
  defineBinary<PySet, PyMapped>(set, mixedSets, mixedDiff);
  defineBinary<PyMapped, PySet>(mapped, mixedSets, mixedDiff);
  defineBinary<PyMapped, PyMapped>(mapped, mixedSets, mixedDiff);

  py::class_<PyWriter>(
      m, "SortedWriter",
      "Writes a set file from keys given in ascending byte order, in memory bounded by the longest key\n"
      "and the trie's depth, never by the number of keys, so a set larger than memory can be written:\n"
      "\n"
      "    with stringset.SortedWriter(path) as w:\n"
      "        for key in sorted_keys:\n"
      "            w.add(key)\n"
      "\n"
      "The keys wait in unnamed temporary files (in the target's directory, or scratch) until finish(),\n"
      "which writes the file as StringSet.save would write it; a with block finishes on a clean exit\n"
      "and abandons on an exception (the target is then untouched). A writer dropped unfinished is\n"
      "abandoned. Keys are ordered as unsigned bytes, as the sets order them.")
      .def(py::init([](const py::handle& path, bool direct, const py::handle& scratch) {
             const std::filesystem::path where = fsPath(path);
             const std::filesystem::path scratchDir =
                 scratch.is_none() ? std::filesystem::path() : fsPath(scratch);
             PyWriter out{std::nullopt, py::reinterpret_borrow<py::object>(path), 0};
             out.writer.emplace(
                 onFile(path, [&] { return ss::SortedWriter(where, ss::SaveOptions{direct}, scratchDir); }));
             return out;
           }),
           py::arg("path"), py::arg("direct") = false, py::kw_only(), py::arg("scratch") = py::none(),
           "A writer of the file at path, written at finish() as StringSet.save(path, direct) writes it.\n"
           "OSError when the target may not be written or the temporaries cannot be made. O(1).")
      .def("add", &PyWriter::add, py::arg("key"),
           "Adds key (str or bytes), which must not be less than the key before it: True when added,\n"
           "False for a repeat of the key before or the empty key (never a member). ValueError for a key\n"
           "out of order (nothing added; the writer goes on), OSError when the temporary cannot be\n"
           "written (the writer is then abandoned). O(length of the key), amortised; the GIL is held.")
      .def("finish", &PyWriter::finish,
           "Writes the file and puts it in place (a regular file replaced atomically); the temporaries\n"
           "go whatever happens. OSError when it cannot be written, which leaves the target as it was\n"
           "(but for a direct write). O(key bytes + image size); the GIL is released.")
      .def(
          "abandon", [](PyWriter& w) { w.writer.reset(); },
          "Drops the work: the temporaries go and the target is untouched. O(1); nothing once finished.")
      .def_property_readonly(
          "finished", [](const PyWriter& w) { return !w.writer.has_value(); },
          "True once finished, abandoned or spent by an error; add() and finish() then raise ValueError.")
      .def(
          "__len__", [](const PyWriter& w) { return w.added; }, "The number of keys added so far. O(1).")
      .def(
          "__enter__", [](const py::object& self) { return self; }, "The writer itself. O(1).")
      .def(
          "__exit__",
          [](PyWriter& w, const py::handle& type, const py::handle& /*value*/,
             const py::handle& /*traceback*/) {
            if (!type.is_none()) {
              w.writer.reset();
            } else if (w.writer) {
              w.finish();
            }
            return false;
          },
          py::arg("type"), py::arg("value"), py::arg("traceback"),
          "Finishes the writer on a clean exit (when not finished already), abandons it on an exception,\n"
          "which passes on. The costs of finish().");

  setContainsSlot<PySet, setContains>(set);
  setContainsSlot<PyMapped, mappedContains>(mapped);
}
