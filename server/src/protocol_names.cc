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

namespace {
// ClassifyRequestName() hands the protocol's names on by value.
static_assert(static_cast<int>(RequestName::kDictionary) ==
                  static_cast<int>(ProtocolName::kDictionary) &&
              static_cast<int>(RequestName::kOffer) ==
                  static_cast<int>(ProtocolName::kOffer));

constexpr std::string_view kForwarded = "Forwarded";
constexpr std::string_view kForwardedFor = "X-Forwarded-For";
constexpr std::string_view kVia = "Via";
}  // namespace

RequestName ClassifyRequestName(std::string_view name) {
  // One switch on the length for all seven names.
  switch (name.size()) {
    case kVia.size():
      return EqualsIgnoringCase(name, kVia) ? RequestName::kProxy
                                            : RequestName::kOther;
    case kForwarded.size():
      return EqualsIgnoringCase(name, kForwarded) ? RequestName::kProxy
                                                  : RequestName::kOther;
    case kForwardedFor.size():
      return EqualsIgnoringCase(name, kForwardedFor) ? RequestName::kProxy
                                                     : RequestName::kOther;
    case kOfferHeader.size():
    case kStopHeader.size():
    case kEntriesHeader.size():
    case kDictionaryHeader.size():
      return static_cast<RequestName>(ClassifyName(name));
    default:
      return RequestName::kOther;
  }
}

}  // namespace tambex_server
