// The protocol's vocabulary on the server side: header names, the values
// with a fixed meaning, and the client's accounting of a learnt pair.

#ifndef SERVER_SRC_PROTOCOL_NAMES_H_
#define SERVER_SRC_PROTOCOL_NAMES_H_

#include <cstddef>
#include <string_view>

#include "ascii.h"

namespace tambex_server {

// A request header that offers the protocol, with kOfferValue.
constexpr std::string_view kOfferHeader = "x-TAMbex";
constexpr std::string_view kOfferValue = "supported";
// A request header listing ids, then the dictionary id.
constexpr std::string_view kEntriesHeader = "x-TAMbex-Entries";
// A stop, in a request (the client's) or a response (the server's).
constexpr std::string_view kStopHeader = "x-TAMbex-Stop";
// A response header giving ids: "0=Name, 1=Name, <dictionary id>".
constexpr std::string_view kDictionaryHeader = "x-TAMbex-Dictionary";
// With status 400 the client resends the request in full, then leaves.
constexpr std::string_view kRejectStopValue = "0";
// The operator's stop: the client leaves without a resend.
constexpr std::string_view kServerStopValue = "1";
// What the client adds to name and value length for each pair it keeps.
constexpr std::size_t kPairOverhead = 32;
// Bytes a header line takes beside its name and value: ": " and CRLF.
constexpr std::size_t kLineOverhead = 4;
// Length of a dictionary id this library draws.
constexpr std::size_t kDrawnIdLength = 8;
// Longest dictionary id a connection may announce.
constexpr std::size_t kMaxDictionaryIdLength = 8;
// Longest header name that may get an id.
constexpr std::size_t kMaxIdNameLength = 256;
// Longest dictionary header line, "x-TAMbex-Dictionary: " and its value
// (the line break aside); the rest of a request's new ids wait for a later
// request that sends them in full again.
constexpr std::size_t kMaxDictionaryLine = 4096;

// Which protocol header a name is, compared without regard to case.
// Inline: servers ask it of every request and response header, and most
// names are none of the four, which their lengths tell at once.
enum class ProtocolName { kNone, kOffer, kEntries, kStop, kDictionary };
inline ProtocolName ClassifyName(std::string_view name) {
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

// What a request header name means to the protocol: one of its own, a
// header a proxy adds ("Forwarded", "X-Forwarded-For", "Via": the request
// came over a connection that may carry other clients' requests too), or
// neither. Compared without regard to case.
enum class RequestName { kOther, kOffer, kEntries, kStop, kDictionary, kProxy };
inline RequestName ClassifyRequestName(std::string_view name);

// The headers that frame the message or manage the connection, which never
// get an id: the HTTP layer reads them before any protocol code runs, and a
// body framed through an id would be read as the next request.
constexpr std::string_view kFramingHeaders[] = {"Content-Length",
                                                "Transfer-Encoding",
                                                "Connection",
                                                "Keep-Alive",
                                                "Proxy-Connection",
                                                "Upgrade",
                                                "TE",
                                                "Trailer",
                                                "Expect"};

// The names a proxy adds.
constexpr std::string_view kForwarded = "Forwarded";
constexpr std::string_view kForwardedFor = "X-Forwarded-For";
constexpr std::string_view kVia = "Via";

// Inline: it runs once for every header of every request, and most names
// are told apart by their length alone.
inline RequestName ClassifyRequestName(std::string_view name) {
  static_assert(static_cast<int>(RequestName::kOffer) ==
                        static_cast<int>(ProtocolName::kOffer) &&
                    static_cast<int>(RequestName::kDictionary) ==
                        static_cast<int>(ProtocolName::kDictionary),
                "the protocol's names are handed on by value");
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

#endif  // SERVER_SRC_PROTOCOL_NAMES_H_
