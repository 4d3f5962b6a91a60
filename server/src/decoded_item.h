// One header of a decoded request, the request the application sees: a
// header passed through from the request as received, or one expanded from
// an id.

#ifndef SERVER_SRC_DECODED_ITEM_H_
#define SERVER_SRC_DECODED_ITEM_H_

#include <cstdint>

namespace tambex_server {

struct DecodedItem {
  // Index of the header in the request as received, or kExpanded.
  int64_t source;
  // For an expanded header, the id whose pair it is.
  uint32_t id;

  static constexpr int64_t kExpanded = -1;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_DECODED_ITEM_H_
