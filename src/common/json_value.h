// The engine's JSON value: what the host's json module reads and writes,
// held natively in C++.
//
// A Value is one of null, bool, int, float, string, array or object, and the
// kinds stay distinct (true is not 1, 1 is not 1.0). Ints are of any size,
// as the host's int: -2**63 .. 2**64-1 are held as 64-bit numbers (values
// above INT64_MAX as unsigned), others as their decimal text, written back
// unchanged. Each int has one form, so equal ints compare equal. Strings are
// UTF-8 std::strings. Objects keep their members in
// insertion order with O(1) average look-up, with Python dict semantics:
// assigning an existing key keeps its position, erasing keeps the order of
// the others.
//
//   Value doc = Value::object({{"name", "a.py"}, {"lines", 12}});
//   doc["tags"].push_back("new");           // a null member becomes an array
//   if (const Value* n = doc.find("lines")) total += n->as_int();
//   for (const auto& [key, value] : doc.as_object()) ...
//
// Accessors of the wrong kind throw quarrin::TypeError naming the host's kind
// ("expected dict, not list"); missing keys throw quarrin::KeyError(key) and
// bad indexes quarrin::IndexError, as the host would. A char is not a number:
// Value('a') does not compile (write Value("a") or Value(int{'a'})).
//
// Thread safety: a Value is a plain value. Concurrent const access is safe;
// any mutation needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarrin::json {

// The seven kinds. kind_name() gives the host's type name for messages.
enum class Kind : uint8_t { kNull, kBool, kInt, kFloat, kString, kArray, kObject };

// "NoneType", "bool", "int", "float", "str", "list" or "dict".
const char* kind_name(Kind kind) noexcept;

// The deepest nesting of arrays and objects the reader, the writer and the
// Python conversions accept; deeper input raises ValueError instead of
// exhausting the stack. The host's json gives up near the same depth (its
// recursion limit is 1,000), and the writer and conversions, which recurse,
// then need well under 512 KB of stack.
inline constexpr int kMaxDepth = 1000;

class Value;
struct Member;
using Array = std::vector<Value>;

namespace detail {
struct ObjectIndex;
struct ObjectBuilder;
// Hash of a member key, shared by the object index and its users.
uint64_t hash_key(std::string_view key) noexcept;
}  // namespace detail

// An insertion-ordered map from UTF-8 keys to Values.
//
// Small objects are searched linearly; past kIndexThreshold members an
// open-addressing index over the members is kept up to date, so look-ups
// stay O(1) on average. Erasing is O(n) (it shifts later members); erase_if
// removes many members in one pass.
//
// Iteration yields Members in order. A member's key must not be changed
// through an iterator (the index would go stale); erase and insert instead.
class Object {
 public:
  static constexpr size_t kIndexThreshold = 16;

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() noexcept = default;
  // Takes `members` in order; a repeated key keeps the last value at the
  // first key's position (as json.loads and dict() do).
  explicit Object(std::vector<Member>&& members);
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  size_t size() const noexcept;
  bool empty() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // The value under `key`, or nullptr.
  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Position of `key` among the members, or -1.
  ptrdiff_t position_of(std::string_view key) const noexcept;
  // The value under `key`; throws KeyError(key) when missing.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The value under `key`, first appending a null member when missing.
  Value& operator[](std::string_view key);

  // d[key] = value: replaces in place when present, else appends.
  Value& set(std::string_view key, Value value);
  Value& set(std::string&& key, Value value);
  Value& set(const char* key, Value value);
  // d.setdefault(key, value): returns the present value and false, or the
  // newly appended one and true.
  std::pair<Value*, bool> insert(std::string_view key, Value value);

  // Removes `key`; returns whether it was present.
  bool erase(std::string_view key);
  // Removes the member at `pos`; returns the iterator after it.
  iterator erase(const_iterator pos);
  // Removes every member for which pred(const Member&) holds, in one pass;
  // returns how many. REQUIRES: pred does not throw (members are moved
  // while it runs).
  template <class Pred>
  size_t erase_if(Pred pred);
  // Removes the members at `erased` (ascending positions) and appends
  // `appended` after the others, all or nothing: everything that allocates
  // happens before the first member moves, so on a throw (std::bad_alloc)
  // the object is as it was. REQUIRES: no key of `appended` stays in the
  // object or repeats within `appended`.
  void splice(std::span<const size_t> erased, std::vector<Member>&& appended);

  void reserve(size_t n);
  void clear() noexcept;

  // Equal keys with equal values, in any order (dict ==).
  bool operator==(const Object& other) const;

 private:
  // Appends a member known to be absent and indexes it; on a throw the
  // object is as it was.
  Value& append_new(std::string&& key, Value&& value);
  // (Re)builds the index over every member; on a throw the old index (or
  // none) is kept as it was.
  void build_index();
  void build_index_unchecked_keys(bool& repeated);
  void drop_index() noexcept;
  // Rebuilds the index after members went: never allocates (fewer members
  // fit the slots there are) and never fails.
  void after_bulk_erase() noexcept;

  friend struct detail::ObjectBuilder;
  std::vector<Member> members_;
  detail::ObjectIndex* index_ = nullptr;  // owned; null while small
};

class Value {
 public:
  // --- construction -------------------------------------------------------
  Value() noexcept : kind_(Kind::kNull) { int_ = 0; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::kBool) {
    int_ = 0;
    bool_ = b;
  }
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
                                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                                 !std::is_same_v<T, wchar_t>,
                             int> = 0>
  Value(T v) noexcept : kind_(Kind::kInt) {
    if constexpr (std::is_signed_v<T>) {
      int_ = static_cast<int64_t>(v);
    } else {
      uint_ = static_cast<uint64_t>(v);
      if (uint_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) form_ = kUnsignedInt;
    }
  }
  // An int of any size from its decimal text as str(int) writes it: an
  // optional "-", then digits without leading zeros ("0" alone, no "-0").
  // Held as a 64-bit number when it fits. Throws ValueError for other text.
  static Value from_int_text(std::string_view text);
  Value(double d) noexcept : kind_(Kind::kFloat) { float_ = d; }
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(const char* s) : kind_(Kind::kString) { new (&string_) std::string(s); }
  Value(std::string_view s) : kind_(Kind::kString) { new (&string_) std::string(s); }
  Value(const std::string& s) : kind_(Kind::kString) { new (&string_) std::string(s); }
  Value(std::string&& s) noexcept : kind_(Kind::kString) { new (&string_) std::string(std::move(s)); }
  Value(const Array& a) : kind_(Kind::kArray) { new (&array_) Array(a); }
  Value(Array&& a) noexcept : kind_(Kind::kArray) { new (&array_) Array(std::move(a)); }
  Value(const Object& o) : kind_(Kind::kObject) { new (&object_) Object(o); }
  Value(Object&& o) noexcept : kind_(Kind::kObject) { new (&object_) Object(std::move(o)); }

  // An empty array / object, or one built from a list of literals:
  //   Value::array({1, "two", 3.0})   Value::object({{"k", 1}, {"j", nullptr}})
  static Value array() { return Value(Array()); }
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
  static Value object();  // defined below Member: clang needs it complete here
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members);

  // Turn this value into a string (`text`, by default empty) / an empty
  // array / an empty object, dropping what it held, and return it to fill
  // in place.
  std::string& make_string(std::string_view text = {});
  Array& make_array() noexcept;
  Object& make_object() noexcept;

  Value(const Value& other);
  // Leaves `other` null.
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (owns_heap()) destroy();
  }

  // --- kind ---------------------------------------------------------------
  Kind kind() const noexcept { return kind_; }
  // The host's type name of this value ("int", "dict", ...).
  const char* kind_name() const noexcept { return json::kind_name(kind_); }
  bool is_null() const noexcept { return kind_ == Kind::kNull; }
  bool is_bool() const noexcept { return kind_ == Kind::kBool; }
  bool is_int() const noexcept { return kind_ == Kind::kInt; }
  bool is_float() const noexcept { return kind_ == Kind::kFloat; }
  // int or float (not bool).
  bool is_number() const noexcept { return kind_ == Kind::kInt || kind_ == Kind::kFloat; }
  bool is_string() const noexcept { return kind_ == Kind::kString; }
  bool is_array() const noexcept { return kind_ == Kind::kArray; }
  bool is_object() const noexcept { return kind_ == Kind::kObject; }
  // An int above INT64_MAX (held as uint64, or as text when it is big).
  bool is_big_unsigned() const noexcept {
    return kind_ == Kind::kInt && (form_ == kUnsignedInt || (form_ == kBigInt && string_[0] != '-'));
  }
  // An int outside -2**63 .. 2**64-1, held as its decimal text.
  bool is_big_int() const noexcept { return kind_ == Kind::kInt && form_ == kBigInt; }
  // The decimal text of a big int, as str(int) writes it.
  // REQUIRES: is_big_int().
  const std::string& big_int_text() const noexcept { return string_; }
  // str(int) of any int; TypeError on another kind.
  std::string int_text() const;

  // --- scalars (TypeError on another kind) --------------------------------
  bool as_bool() const;
  // ValueError when the int is outside -2**63 .. 2**63-1.
  int64_t as_int() const;
  // ValueError when the int is negative or above 2**64-1.
  uint64_t as_uint() const;
  // A float, or an int converted as float(int) does (nearest double, ties
  // to even); OverflowError "int too large to convert to float" past the
  // largest double, as the host.
  double as_float() const;

  // --- containers (TypeError on another kind) -----------------------------
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object access. The non-const operator[] turns a null value into an
  // empty object and appends a null member when `key` is missing; the const
  // one and at() throw KeyError(key) when it is missing.
  Value& operator[](std::string_view key);
  const Value& operator[](std::string_view key) const { return at(key); }
  Value& at(std::string_view key) { return as_object().at(key); }
  const Value& at(std::string_view key) const { return as_object().at(key); }
  // The member value, or nullptr when missing.
  Value* find(std::string_view key) { return as_object().find(key); }
  const Value* find(std::string_view key) const { return as_object().find(key); }
  // The member value, or a null Value when missing (dict.get); TypeError
  // unless this is an object.
  const Value& get(std::string_view key) const;
  bool contains(std::string_view key) const { return as_object().contains(key); }
  bool erase(std::string_view key) { return as_object().erase(key); }

  // Array access; IndexError ("list index out of range") when out of range.
  Value& operator[](size_t index);
  const Value& operator[](size_t index) const;
  // Appends to an array (a null value becomes an empty array first).
  Value& push_back(Value item);

  // Members of an object or items of an array (TypeError otherwise).
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Kind-exact structural equality: ints by value, floats by value with
  // NaN equal to NaN, objects as dicts (same members in any order).
  bool operator==(const Value& other) const;

 private:
  // How an int is held; every other kind keeps kSmallInt.
  enum IntForm : uint8_t { kSmallInt = 0, kUnsignedInt = 1, kBigInt = 2 };

  // Whether destroy() has something to free: a string, a container or a
  // big int's text.
  bool owns_heap() const noexcept { return kind_ >= Kind::kString || form_ == kBigInt; }
  // Moves `other`'s content into this (uninitialised) value; `other` ends null.
  void take(Value& other) noexcept;
  void destroy() noexcept;
  [[noreturn]] void wrong_kind(Kind expected) const;

  union {
    bool bool_;
    int64_t int_;
    uint64_t uint_;
    double float_;
    std::string string_;
    Array array_;
    Object object_;
  };
  Kind kind_;
  IntForm form_ = kSmallInt;
};

// One object member. Iterating an Object yields these in order, and
// structured bindings work: for (auto& [key, value] : object).
struct Member {
  Member() = default;
  Member(std::string k, Value v) noexcept : key(std::move(k)), value(std::move(v)) {}
  explicit Member(std::string_view k) : key(k) {}

  std::string key;
  Value value;
};

inline Value Value::object() { return Value(Object()); }

namespace detail {

// Lets a parser build an object member by member with no temporaries: it
// appends a member, fills in its key, then settles it, which folds a
// repeated key into the first one (json.loads's rule) and keeps the index.
struct ObjectBuilder {
  // Appends a member with key `key` and a null value; returns the key.
  static const std::string& new_key(Object& object, std::string_view key) {
    object.members_.emplace_back(key);
    return object.members_.back().key;
  }
  // Settles the member new_key appended; returns the (null) slot for its
  // value: its own, or the first member's with the same key. `seen` is the
  // caller's 64-bit summary of the keys settled so far in this object
  // (start it at 0): a key whose bit is not yet set cannot be a repeat, so
  // small objects skip the search most of the time.
  static Value& settle(Object& object, uint64_t& seen) {
    std::vector<Member>& ms = object.members_;
    const size_t n = ms.size() - 1;
    if (n < Object::kIndexThreshold) {
      const std::string& key = ms[n].key;
      const size_t size = key.size();
      const unsigned mix = size == 0 ? 0u
                                     : static_cast<unsigned>(size * 7 + static_cast<unsigned char>(key[0]) * 3 +
                                                             static_cast<unsigned char>(key[size - 1]));
      const uint64_t bit = 1ull << (mix & 63);
      const bool fresh = (seen & bit) == 0;
      seen |= bit;
      if (fresh) return ms[n].value;
    }
    return settle_slow(object);
  }
  static Value& settle_slow(Object& object);
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Inline definitions that need Member and Value complete.

inline Object::Object(Object&& other) noexcept
    : members_(std::move(other.members_)), index_(other.index_) {
  other.index_ = nullptr;
}
inline Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    drop_index();
    members_ = std::move(other.members_);
    index_ = other.index_;
    other.index_ = nullptr;
  }
  return *this;
}
inline Object::~Object() {
  if (index_ != nullptr) drop_index();
}
inline size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline Value* Object::find(std::string_view key) noexcept {
  ptrdiff_t i = position_of(key);
  return i < 0 ? nullptr : &members_[static_cast<size_t>(i)].value;
}
inline const Value* Object::find(std::string_view key) const noexcept {
  ptrdiff_t i = position_of(key);
  return i < 0 ? nullptr : &members_[static_cast<size_t>(i)].value;
}

inline Value& Object::set(const char* key, Value value) { return set(std::string_view(key), std::move(value)); }

template <class Pred>
size_t Object::erase_if(Pred pred) {
  size_t out = 0;
  const size_t n = members_.size();
  for (size_t i = 0; i < n; ++i) {
    if (pred(static_cast<const Member&>(members_[i]))) continue;
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  const size_t removed = n - out;
  if (removed != 0) {
    members_.erase(members_.begin() + static_cast<ptrdiff_t>(out), members_.end());
    after_bulk_erase();
  }
  return removed;
}

inline void Value::take(Value& other) noexcept {
  kind_ = other.kind_;
  form_ = other.form_;
  switch (kind_) {
    case Kind::kString:
      new (&string_) std::string(std::move(other.string_));
      other.string_.~basic_string();
      break;
    case Kind::kArray:
      new (&array_) Array(std::move(other.array_));
      other.array_.~Array();
      break;
    case Kind::kObject:
      new (&object_) Object(std::move(other.object_));
      other.object_.~Object();
      break;
    case Kind::kInt:
      if (form_ == kBigInt) {
        new (&string_) std::string(std::move(other.string_));
        other.string_.~basic_string();
        break;
      }
      [[fallthrough]];
    default:
      uint_ = other.uint_;  // every scalar lives in the same eight bytes
      break;
  }
  other.kind_ = Kind::kNull;
  other.form_ = kSmallInt;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (!owns_heap()) {
    take(other);  // nothing to free, and `other` cannot live inside a scalar
  } else {
    Value tmp(std::move(other));  // `other` may live inside this value
    destroy();
    take(tmp);
  }
  return *this;
}

inline std::string& Value::make_string(std::string_view text) {
  if (owns_heap()) {
    std::string copy(text);  // `text` may view into this value
    destroy();
    new (&string_) std::string(std::move(copy));
  } else {
    new (&string_) std::string(text);
  }
  kind_ = Kind::kString;
  form_ = kSmallInt;
  return string_;
}
inline Array& Value::make_array() noexcept {
  if (owns_heap()) destroy();
  new (&array_) Array();
  kind_ = Kind::kArray;
  form_ = kSmallInt;
  return array_;
}
inline Object& Value::make_object() noexcept {
  if (owns_heap()) destroy();
  new (&object_) Object();
  kind_ = Kind::kObject;
  form_ = kSmallInt;
  return object_;
}

inline bool Value::as_bool() const {
  if (kind_ != Kind::kBool) wrong_kind(Kind::kBool);
  return bool_;
}
inline const std::string& Value::as_string() const {
  if (kind_ != Kind::kString) wrong_kind(Kind::kString);
  return string_;
}
inline std::string& Value::as_string() {
  if (kind_ != Kind::kString) wrong_kind(Kind::kString);
  return string_;
}
inline const Array& Value::as_array() const {
  if (kind_ != Kind::kArray) wrong_kind(Kind::kArray);
  return array_;
}
inline Array& Value::as_array() {
  if (kind_ != Kind::kArray) wrong_kind(Kind::kArray);
  return array_;
}
inline const Object& Value::as_object() const {
  if (kind_ != Kind::kObject) wrong_kind(Kind::kObject);
  return object_;
}
inline Object& Value::as_object() {
  if (kind_ != Kind::kObject) wrong_kind(Kind::kObject);
  return object_;
}

}  // namespace quarrin::json
