/*
 * Implements an insertion-ordered JSON object and the tagged-union value that holds it. Members
 * sit in one vector; past a size threshold a hash table of their positions is kept beside it, and
 * look-ups, inserts and erasures go through that table when it exists and through a linear scan
 * when it does not. Any change that moves members must therefore renumber or rebuild the table.
 * Code that may allocate runs before old state is given up, or is undone on a throw. A value's
 * kind and integer form together say which union member is alive, so construction, copying and
 * destruction branch on both.
 */
#include "common/json_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "common/errors.h"

namespace quarrin::json {

const char* kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::kNull: return "NoneType";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kFloat: return "float";
    case Kind::kString: return "str";
    case Kind::kArray: return "list";
    case Kind::kObject: return "dict";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Object index: open addressing with linear probing over member positions.
// A slot holds (low 32 bits of the key's hash) << 32 | (position + 1), or 0
// when empty; the table is kept at most half full.

namespace detail {

// The length goes into the seed because the tail is padded with zeros: without it, "a" and "a"
// followed by a zero byte would load the same word and collide. Whole 8-byte words are mixed
// first, then the 1 to 7 bytes left over.
uint64_t hash_key(std::string_view key) noexcept {
  const char* p = key.data();
  size_t n = key.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xff51afd7ed558ccdull);
  while (n >= 8) {
    uint64_t w;
    // memcpy reads the word without requiring the key's bytes to be aligned.
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94d049bb133111ebull;
    h ^= h >> 29;
  }
  h *= 0xff51afd7ed558ccdull;
  // Folds the high half into the low half, since the index takes both its home slot and its tag
  // from the low 32 bits.
  h ^= h >> 32;
  return h;
}

// Slots hold positions, not pointers, so they survive a reallocation of the member vector but go
// stale when members shift. Probing ends at an empty slot, so at least one must remain.
struct ObjectIndex {
  std::vector<uint64_t> slots;
  size_t mask = 0;

  // Adding 1 keeps position 0 distinct from an empty slot. A hash ending in 0x0000ABCD at position
  // 4 gives 0x0000ABCD00000005. The position plus 1 must fit in 32 bits, or it would spill into
  // the hash half.
  static uint64_t slot_of(uint64_t hash, size_t position) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(hash)) << 32) | (position + 1);
  }
  // An empty slot yields the largest size_t, which matches no real position.
  static size_t position(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }
  // The home slot is recovered from the stored hash bits, so moving an entry needs no access to
  // its key.
  size_t home(uint64_t slot) const { return static_cast<size_t>(slot >> 32) & mask; }

  // The capacity stays a power of two so that `mask` can replace a modulo. 31 members need 2 * 32
  // = 64 slots and get 64; 32 members need 66 and get 128.
  static size_t capacity_for(size_t members) {
    size_t capacity = 32;
    while (capacity < 2 * (members + 1)) capacity *= 2;
    return capacity;
  }

  // Empties the index and sizes it for `members`; allocates only when the
  // slots' capacity is short of that.
  void reset(size_t members) {
    const size_t capacity = capacity_for(members);
    slots.assign(capacity, 0);
    mask = capacity - 1;
  }

  // Places a slot for a key known to be absent.
  void place(uint64_t hash, size_t position) {
    size_t i = static_cast<uint32_t>(hash) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_of(hash, position);
  }

  // Removes the slot of `position` and renumbers the positions after it.
  void remove(uint64_t hash, size_t position) {
    // REQUIRES: the member at `position` is indexed under `hash`. The search compares positions
    // only and does not stop at an empty slot, so an absent entry would keep it looping.
    size_t j = static_cast<uint32_t>(hash) & mask;
    while (ObjectIndex::position(slots[j]) != position) j = (j + 1) & mask;
    slots[j] = 0;
    // Backward-shift the rest of the cluster so every probe still finds its key.
    size_t i = j;
    for (;;) {
      i = (i + 1) & mask;
      if (slots[i] == 0) break;
      size_t k = home(slots[i]);
      // An entry may stay when its home k lies cyclically after the hole j and up to its place i,
      // because its probe then never crosses the hole. With j = 5 and i = 7, home 6 stays and home
      // 5 moves. Across the wrap, with j = 30 and i = 1, homes 31, 0 and 1 stay and home 30 moves.
      bool stays = (j < i) ? (k > j && k <= i) : (k > j || k <= i);
      if (!stays) {
        slots[j] = slots[i];
        slots[i] = 0;
        j = i;
      }
    }
    // The position is in the low half, so decrementing the whole slot lowers it by one. A position
    // above the removed one is at least 1, stored as at least 2, so nothing is borrowed from the
    // hash half. This pass visits the whole table on each removal.
    for (uint64_t& s : slots) {
      if (s != 0 && ObjectIndex::position(s) > position) --s;
    }
  }
};

}  // namespace detail

namespace {

bool same_key(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

// A cheap summary of a key: equal keys have equal summaries.
uint64_t key_summary(const std::string& key) {
  const size_t n = key.size();
  // Guards the byte reads below, as p[n - 1] needs at least one byte. Other keys have a non-zero
  // length part, so 0 stands for the empty key alone.
  if (n == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  // Packs the length with the first, middle and last byte: "name" gives 4, 'n', 'm', 'e'.
  // Different keys can share a summary, so a match must still be confirmed with same_key.
  return (static_cast<uint64_t>(n) << 32) | (static_cast<uint64_t>(p[0]) << 16) |
         (static_cast<uint64_t>(p[n / 2]) << 8) | p[n - 1];
}

}  // namespace

Object::Object(std::vector<Member>&& members) : members_(std::move(members)) {
  const size_t n = members_.size();
  bool repeated = false;
  if (n <= kIndexThreshold) {
    // Left uninitialised: the inner loop reads entries below i, which earlier rounds have filled.
    uint64_t summaries[kIndexThreshold];
    for (size_t i = 0; i < n && !repeated; ++i) {
      const std::string& key = members_[i].key;
      const uint64_t s = key_summary(key);
      for (size_t j = 0; j < i; ++j) {
        if (summaries[j] == s && same_key(members_[j].key, key)) {
          repeated = true;
          break;
        }
      }
      summaries[i] = s;
    }
  } else {
    build_index_unchecked_keys(repeated);
  }
  if (!repeated) return;
  // Rare: rebuild member by member with dict assignment semantics.
  std::vector<Member> source = std::move(members_);
  // The old index must go before set() runs, because position_of would follow its positions into a
  // vector that is now empty. For a:1, b:2, a:3 the loop appends a and b, then overwrites the
  // first a, leaving a:3, b:2.
  members_.clear();
  drop_index();
  members_.reserve(source.size());
  for (Member& m : source) set(std::move(m.key), std::move(m.value));
}

// Indexes members whose keys may repeat, stopping at the first repeat
// (`repeated` set). The index is made whole before it is kept, so a failed
// allocation leaves none.
void Object::build_index_unchecked_keys(bool& repeated) {
  // Unlike build_index, this compares keys while probing, so one pass both fills the table and
  // detects a repeat. After a repeat the kept index covers just the members before it, and the
  // caller has to discard it.
  const size_t n = members_.size();
  auto index = std::make_unique<detail::ObjectIndex>();
  index->reset(n);
  {
    for (size_t i = 0; i < n && !repeated; ++i) {
      const std::string& key = members_[i].key;
      const uint64_t h = detail::hash_key(key);
      size_t slot = static_cast<uint32_t>(h) & index->mask;
      const uint64_t tag = static_cast<uint32_t>(h);
      for (;;) {
        const uint64_t s = index->slots[slot];
        if (s == 0) {
          index->slots[slot] = detail::ObjectIndex::slot_of(h, i);
          break;
        }
        // Comparing the 32-bit tag first avoids touching the member's string for most unrelated
        // keys that share a probe run.
        if ((s >> 32) == tag && same_key(members_[detail::ObjectIndex::position(s)].key, key)) {
          repeated = true;
          break;
        }
        slot = (slot + 1) & index->mask;
      }
    }
  }
  drop_index();
  index_ = index.release();
}

// Searches the earlier members for the key of the last one. On a repeat, the new member is dropped
// and the first one's value is reset to null for the caller to fill, so the last value wins at the
// first position.
Value& detail::ObjectBuilder::settle_slow(Object& object) {
  std::vector<Member>& ms = object.members_;
  const size_t n = ms.size() - 1;  // the new member
  const std::string& key = ms[n].key;
  if (object.index_ == nullptr) {
    const size_t size = key.size();
    const char first = size != 0 ? key[0] : 0;
    for (size_t i = 0; i < n; ++i) {
      const std::string& other = ms[i].key;
      if (other.size() == size && (size == 0 || (other[0] == first && std::memcmp(other.data(), key.data(), size) == 0))) {
        // This destroys the string that `key` refers to, so `key` must not be used from here on.
        ms.pop_back();
        ms[i].value = Value();
        return ms[i].value;
      }
    }
    // Reached with the 17th member: up to 16 are searched linearly, and from then on the index
    // takes over.
    if (ms.size() > Object::kIndexThreshold) object.build_index();  // none kept when it fails
    return ms[n].value;
  }
  ObjectIndex& index = *object.index_;
  const uint64_t h = hash_key(key);
  const uint64_t tag = static_cast<uint32_t>(h);
  size_t slot = tag & index.mask;
  for (;;) {
    const uint64_t s = index.slots[slot];
    if (s == 0) break;
    if ((s >> 32) == tag) {
      const size_t pos = ObjectIndex::position(s);
      if (same_key(ms[pos].key, key)) {
        ms.pop_back();
        ms[pos].value = Value();
        return ms[pos].value;
      }
    }
    slot = (slot + 1) & index.mask;
  }
  // Same bound as capacity_for(n + 1), counting the new member. With 64 slots, n = 30 gives 64 and
  // still fits; n = 31 gives 66 and forces a rebuild with 128 slots.
  if (2 * (n + 2) > index.slots.size()) {
    try {
      object.build_index();
    } catch (...) {
      object.drop_index();  // the kept index lacks the new member: searching without one stays right
      throw;
    }
  } else {
    // `slot` is the empty slot where the failed search ended, which is exactly where a later probe
    // for this key will arrive.
    index.slots[slot] = ObjectIndex::slot_of(h, n);
  }
  return ms[n].value;
}

Object::Object(const Object& other) : members_(other.members_) {
  // The index can be copied as it is, because its positions hold equally for the copied members.
  if (other.index_ != nullptr) index_ = new detail::ObjectIndex(*other.index_);
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    // Copying first means a failed allocation leaves this object untouched, and `other` may even
    // be nested inside one of this object's own values, which the move then destroys.
    Object copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Object::drop_index() noexcept {
  delete index_;
  index_ = nullptr;
}

void Object::build_index() {
  const size_t capacity = detail::ObjectIndex::capacity_for(members_.size());
  // Compares the vector's allocated capacity, not its size, since that is what decides whether
  // reset() has to allocate.
  if (index_ != nullptr && index_->slots.capacity() >= capacity) {
    // In place: nothing to allocate, so nothing can fail half way.
    index_->reset(members_.size());
  } else {
    // Made whole aside, so a failed allocation leaves the old index as it was.
    auto index = std::make_unique<detail::ObjectIndex>();
    index->reset(members_.size());
    drop_index();
    index_ = index.release();
  }
  // place() compares no keys, so the members must already have distinct ones.
  for (size_t i = 0; i < members_.size(); ++i) index_->place(detail::hash_key(members_[i].key), i);
}

// A bulk erase shifts many positions at once, so the table is refilled from the members rather
// than patched entry by entry.
void Object::after_bulk_erase() noexcept {
  if (index_ == nullptr) return;
  if (members_.size() <= kIndexThreshold) {
    drop_index();
    return;
  }
  // Fewer members fit the slots there are: the rebuild allocates nothing.
  const size_t capacity = detail::ObjectIndex::capacity_for(members_.size());
  if (index_->slots.capacity() < capacity) {
    drop_index();  // never expected; searching without an index stays right
    return;
  }
  index_->reset(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) index_->place(detail::hash_key(members_[i].key), i);
}

ptrdiff_t Object::position_of(std::string_view key) const noexcept {
  // The index pointer decides the search method, not the member count: erasing single members can
  // leave an index on an object at or below the threshold.
  if (index_ == nullptr) {
    const size_t n = members_.size();
    for (size_t i = 0; i < n; ++i) {
      if (same_key(members_[i].key, key)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  const uint64_t h = detail::hash_key(key);
  const uint64_t tag = static_cast<uint32_t>(h);
  size_t slot = tag & index_->mask;
  for (;;) {
    const uint64_t s = index_->slots[slot];
    // Insertion takes the first empty slot of a probe run and removal closes gaps, so an empty
    // slot proves the key absent.
    if (s == 0) return -1;
    if ((s >> 32) == tag) {
      const size_t pos = detail::ObjectIndex::position(s);
      if (same_key(members_[pos].key, key)) return static_cast<ptrdiff_t>(pos);
    }
    slot = (slot + 1) & index_->mask;
  }
}

Value& Object::append_new(std::string&& key, Value&& value) {
  const size_t pos = members_.size();
  // Hashed before the push, which moves the key away.
  const uint64_t h = detail::hash_key(key);
  members_.push_back(Member{std::move(key), std::move(value)});
  // A growing index is rebuilt; should that fail, the member goes again and
  // the object is as it was.
  try {
    if (index_ != nullptr) {
      if (2 * (pos + 2) > index_->slots.size()) {
        build_index();
      } else {
        index_->place(h, pos);
      }
    } else if (members_.size() > kIndexThreshold) {
      build_index();
    }
  } catch (...) {
    members_.pop_back();
    throw;
  }
  return members_.back().value;
}

// `erased` must hold distinct positions in range, since its size is subtracted from the member
// count and both passes below consume it in step with i.
void Object::splice(std::span<const size_t> erased, std::vector<Member>&& appended) {
  const size_t kept = members_.size() - erased.size();
  const size_t total = kept + appended.size();
  // Everything that allocates comes first: the room for the members and
  // the new index over the members as they will stand.
  members_.reserve(total);
  if (erased.empty() && index_ != nullptr && 2 * (total + 1) <= index_->slots.size()) {
    // Appends that the index has room for: placed, not rebuilt.
    for (Member& m : appended) {
      // The size read before the push is the position the member is about to take, and the key has
      // to be hashed before it is moved.
      index_->place(detail::hash_key(m.key), members_.size());
      members_.push_back(std::move(m));
    }
    return;
  }
  std::unique_ptr<detail::ObjectIndex> index;
  if (total > kIndexThreshold) {
    index = std::make_unique<detail::ObjectIndex>();
    index->reset(total);
    size_t out = 0;
    size_t next = 0;
    for (size_t i = 0; i < members_.size(); ++i) {
      if (next < erased.size() && erased[next] == i) {
        ++next;
        continue;
      }
      // `out` numbers the survivors as they will stand after compaction. With 20 members and
      // positions 1 and 3 erased, member 4 is indexed at 2 and the first appended member at 18.
      index->place(detail::hash_key(members_[i].key), out++);
    }
    for (const Member& m : appended) index->place(detail::hash_key(m.key), out++);
  }
  // Then only moves, which cannot fail.
  size_t out = 0;
  size_t next = 0;
  const size_t n = members_.size();
  for (size_t i = 0; i < n; ++i) {
    if (next < erased.size() && erased[next] == i) {
      ++next;
      continue;
    }
    // The test avoids moving a member onto itself, which could lose its key.
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.erase(members_.begin() + static_cast<ptrdiff_t>(out), members_.end());
  for (Member& m : appended) members_.push_back(std::move(m));
  drop_index();
  // Null when `total` is within the threshold, which returns the object to linear search.
  index_ = index.release();
}

Value& Object::at(std::string_view key) {
  Value* v = find(key);
  if (v == nullptr) throw KeyError(std::string(key));
  return *v;
}

const Value& Object::at(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) throw KeyError(std::string(key));
  return *v;
}

Value& Object::operator[](std::string_view key) {
  ptrdiff_t i = position_of(key);
  if (i >= 0) return members_[static_cast<size_t>(i)].value;
  return append_new(std::string(key), Value());
}

Value& Object::set(std::string_view key, Value value) {
  ptrdiff_t i = position_of(key);
  if (i >= 0) {
    // Key and position stay the same on replacement, so the index needs no update.
    Value& slot = members_[static_cast<size_t>(i)].value;
    slot = std::move(value);
    return slot;
  }
  return append_new(std::string(key), std::move(value));
}

Value& Object::set(std::string&& key, Value value) {
  ptrdiff_t i = position_of(key);
  if (i >= 0) {
    Value& slot = members_[static_cast<size_t>(i)].value;
    slot = std::move(value);
    return slot;
  }
  // The key is moved from only on this path; when it was already present, the caller's string is
  // left as it was.
  return append_new(std::move(key), std::move(value));
}

std::pair<Value*, bool> Object::insert(std::string_view key, Value value) {
  ptrdiff_t i = position_of(key);
  // `value` is discarded here and the present one stays untouched.
  if (i >= 0) return {&members_[static_cast<size_t>(i)].value, false};
  return {&append_new(std::string(key), std::move(value)), true};
}

bool Object::erase(std::string_view key) {
  ptrdiff_t i = position_of(key);
  if (i < 0) return false;
  erase(members_.begin() + i);
  return true;
}

Object::iterator Object::erase(const_iterator pos) {
  const size_t i = static_cast<size_t>(pos - members_.cbegin());
  // The index goes first: it needs the key, which the vector erase destroys, and the position as
  // it was before later members shift.
  if (index_ != nullptr) index_->remove(detail::hash_key(members_[i].key), i);
  return members_.erase(pos);
}

// Makes room for members only; the index is sized when it is built.
void Object::reserve(size_t n) { members_.reserve(n); }

void Object::clear() noexcept {
  members_.clear();
  drop_index();
}

// Keys are unique within an object, so with equal sizes it is enough to find each member of one
// side in the other.
bool Object::operator==(const Object& other) const {
  if (members_.size() != other.members_.size()) return false;
  for (size_t i = 0; i < members_.size(); ++i) {
    const Member& m = members_[i];
    // Same order is the common case: try the same position first.
    const Member& o = other.members_[i];
    if (o.key == m.key) {
      // No other member of `other` can have this key, so a differing value settles the result.
      if (!(o.value == m.value)) return false;
      continue;
    }
    const Value* v = other.find(m.key);
    if (v == nullptr || !(*v == m.value)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Value

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  o.reserve(members.size());
  for (const auto& [key, value] : members) o.set(key, value);
  return Value(std::move(o));
}

// No union member is alive yet, so strings and containers are built with placement new; assigning
// to them would act on an object that does not exist.
Value::Value(const Value& other) : kind_(other.kind_), form_(other.form_) {
  switch (kind_) {
    case Kind::kInt:
      if (form_ == kBigInt) new (&string_) std::string(other.string_);
      else uint_ = other.uint_;
      break;
    case Kind::kString: new (&string_) std::string(other.string_); break;
    case Kind::kArray: new (&array_) Array(other.array_); break;
    case Kind::kObject: new (&object_) Object(other.object_); break;
    default: uint_ = other.uint_; break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::kInt:
      if (form_ == kBigInt) string_.~basic_string();
      break;
    case Kind::kString: string_.~basic_string(); break;
    case Kind::kArray: array_.~Array(); break;
    case Kind::kObject: object_.~Object(); break;
    default: break;
  }
  // Resetting to null leaves nothing to free, so the destructor or a new construction in the same
  // storage cannot release the old content twice.
  kind_ = Kind::kNull;
  form_ = kSmallInt;
  int_ = 0;
}

void Value::wrong_kind(Kind expected) const {
  // The json:: qualifier is needed because the member kind_name() hides the free function here.
  throw TypeError(std::string("expected ") + json::kind_name(expected) + ", not " +
                  json::kind_name(kind_));
}

Value Value::from_int_text(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // Accepts "0" but refuses "", "-", "-0" and "007", so that each integer has a single text and
  // big ints can be compared as strings.
  bool ok = !digits.empty() && (digits[0] != '0' || (digits.size() == 1 && !negative));
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (!ok) {
    throw ValueError("invalid literal for int() with base 10: '" + std::string(text.substr(0, 48)) +
                     (text.size() > 48 ? "...'" : "'"));
  }
  // 2**64-1 has 20 digits, so longer text cannot fit. Some 20-digit numbers do not fit either,
  // which the overflow flag catches.
  if (digits.size() <= 20) {
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
      overflow |= __builtin_mul_overflow(magnitude, 10, &magnitude);
      overflow |= __builtin_add_overflow(magnitude, static_cast<uint64_t>(c - '0'), &magnitude);
    }
    if (!overflow && !negative) return Value(magnitude);
    // Only negative numbers get here without overflow. Negating as unsigned avoids signed
    // overflow: a magnitude of 2**63 wraps to itself and converts to INT64_MIN, while 2**63 + 1
    // falls through and is kept as text.
    if (!overflow && magnitude <= 9223372036854775808ull) return Value(static_cast<int64_t>(0 - magnitude));
  }
  Value v;
  // The string is built before the kind is set. If it throws, `v` is still null and its destructor
  // does not touch an unbuilt string.
  new (&v.string_) std::string(text);
  v.kind_ = Kind::kInt;
  v.form_ = kBigInt;
  return v;
}

std::string Value::int_text() const {
  if (kind_ != Kind::kInt) wrong_kind(Kind::kInt);
  if (form_ == kBigInt) return string_;
  return form_ == kUnsignedInt ? std::to_string(uint_) : std::to_string(int_);
}

namespace {

// The text of an int for a message: long ones cut in the middle.
std::string int_for_message(const std::string& text) {
  if (text.size() <= 48) return text;
  // A 60-character text becomes its first 20 characters, "...", its last 20 and " (60
  // characters)".
  return text.substr(0, 20) + "..." + text.substr(text.size() - 20) + " (" + std::to_string(text.size()) +
         " characters)";
}

}  // namespace

int64_t Value::as_int() const {
  if (kind_ != Kind::kInt) wrong_kind(Kind::kInt);
  // The unsigned form is used only above INT64_MAX, so every form but the small one is out of
  // range.
  if (form_ != kSmallInt) {
    throw ValueError("int " + int_for_message(int_text()) + " does not fit in 64 signed bits");
  }
  return int_;
}

uint64_t Value::as_uint() const {
  if (kind_ != Kind::kInt) wrong_kind(Kind::kInt);
  if (form_ == kBigInt) throw ValueError("int " + int_for_message(string_) + " does not fit in 64 unsigned bits");
  if (form_ == kSmallInt && int_ < 0) throw ValueError("int " + std::to_string(int_) + " is negative");
  // Also serves small ints: a non-negative int64 has the same bits when read as unsigned.
  return uint_;
}

double Value::as_float() const {
  if (kind_ == Kind::kFloat) return float_;
  if (kind_ != Kind::kInt) wrong_kind(Kind::kFloat);
  if (form_ == kSmallInt) return static_cast<double>(int_);
  if (form_ == kUnsignedInt) return static_cast<double>(uint_);
  // The decimal text read as a double is the nearest one, ties to even: the
  // rounding float(int) does.
  double d = 0;
  const auto r = std::from_chars(string_.data(), string_.data() + string_.size(), d);
  // Out of range is reported through the error code, so it must be checked before `d` is used. A 1
  // followed by 309 zeros, for example, exceeds the largest double and throws.
  if (r.ec == std::errc::result_out_of_range || std::isinf(d)) throw OverflowError("int too large to convert to float");
  return d;
}

Value& Value::operator[](std::string_view key) {
  if (kind_ == Kind::kNull) *this = Value(Object());
  return as_object()[key];
}

namespace {
// One shared null that get() can return by reference without it dangling.
const Value kNullValue;
}  // namespace

const Value& Value::get(std::string_view key) const {
  const Value* v = as_object().find(key);
  return v == nullptr ? kNullValue : *v;
}

Value& Value::operator[](size_t index) {
  Array& a = as_array();
  // A negative argument converts to a huge size_t and is refused; it does not count from the end.
  if (index >= a.size()) throw IndexError("list index out of range");
  return a[index];
}

const Value& Value::operator[](size_t index) const {
  const Array& a = as_array();
  if (index >= a.size()) throw IndexError("list index out of range");
  return a[index];
}

// `item` is taken by value, so a copy of one of this array's own elements can be appended even if
// the vector reallocates.
Value& Value::push_back(Value item) {
  if (kind_ == Kind::kNull) *this = Value(Array());
  Array& a = as_array();
  a.push_back(std::move(item));
  return a.back();
}

size_t Value::size() const {
  if (kind_ == Kind::kArray) return array_.size();
  if (kind_ == Kind::kObject) return object_.size();
  throw TypeError(std::string("size() needs a list or dict, not ") + kind_name());
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return bool_ == other.bool_;
    case Kind::kInt:
      // Each integer has exactly one form, so different forms mean different numbers, and within a
      // 64-bit form comparing the raw bits is enough.
      if (form_ != other.form_) return false;
      return form_ == kBigInt ? string_ == other.string_ : uint_ == other.uint_;
    case Kind::kFloat:
      // Without the NaN case, a document containing NaN would differ from its own copy.
      return float_ == other.float_ || (std::isnan(float_) && std::isnan(other.float_));
    case Kind::kString: return string_ == other.string_;
    case Kind::kArray: return array_ == other.array_;
    case Kind::kObject: return object_ == other.object_;
  }
  return false;
}

}  // namespace quarrin::json
