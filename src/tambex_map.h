// The pool of learnt values of one header name, with reference counts.
//
// Each distinct value text is stored once, however many connections and ids
// use it, with the number of connection-dictionary entries that point at it.
// Values match byte for byte (letter case counts). An entry leaves the table
// when its last reference is released. The table knows nothing of ids, names
// or connections.
//
// A ValueIterator designates one entry. It stays valid while other entries
// come and go, and becomes invalid only when its own entry is erased.

#ifndef SRC_TAMBEX_MAP_H_
#define SRC_TAMBEX_MAP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace net {

class TamBexMap {
 public:
  using Values = std::map<std::string, int32_t>;
  using ValueIterator = Values::iterator;

  TamBexMap() = default;
  TamBexMap(const TamBexMap&) = delete;
  TamBexMap& operator=(const TamBexMap&) = delete;
  ~TamBexMap();

  // Adds one reference to `value`, creating its entry with count 1 when it
  // is absent. Returns the entry.
  ValueIterator Insert(const std::string& value);

  // Adds one reference to the entry.
  void AddValueReference(const ValueIterator& it);

  // Releases one reference; the entry is erased, and `it` and its copies
  // become invalid, when that was its last. `it` must hold a reference.
  void ReleaseValueReference(const ValueIterator& it);

  // The same as ReleaseValueReference.
  void Remove(const ValueIterator& it);

  // Erases every entry, whatever its count.
  void Clear();

  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }
  // Every value with its count, in byte order.
  const Values& values() const { return values_; }

 private:
  Values values_;
};

}  // namespace net

#endif  // SRC_TAMBEX_MAP_H_
