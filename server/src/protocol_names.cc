/*
 * Tells the protocol's own header names from all others by length first, then by one comparison
 * without regard to case. ClassifyRequestName casts the result to its own enum, so the enumerators
 * of both must keep matching values.
 */
#include "protocol_names.h"

#include "ascii.h"

namespace tambex_server {

ProtocolName ClassifyName(std::string_view name) {
  // Most names are none of the four; their lengths tell at once.
  switch (name.size()) {
    case kOfferHeader.size():
      return EqualsIgnoringCase(name, kOfferHeader) ? ProtocolName::kOffer
                                                    : ProtocolName::kNone;
    case kStopHeader.size():
      return EqualsIgnoringCase(name, kStopHeader) ? ProtocolName::kStop
                                                   : ProtocolName::kNone;
    case kEntriesHeader.size():
      return EqualsIgnoringCase(name, kEntriesHeader) ? ProtocolName::kEntries
                                                      : ProtocolName::kNone;
    case kDictionaryHeader.size():
      return EqualsIgnoringCase(name, kDictionaryHeader)
                 ? ProtocolName::kDictionary
                 : ProtocolName::kNone;
    default:
      return ProtocolName::kNone;
  }
}

}  // namespace tambex_server
