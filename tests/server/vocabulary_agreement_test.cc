// The client library and the server library each write the protocol's
// vocabulary once, in their own code. These tests hold the two copies
// together: the header names, the offer, the headers that never go as ids,
// and the proxy headers that keep a request out of the protocol.

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "protocol_names.h"
#include "tambex_connection_impl.h"
#include "tambex_request_compressor.h"
#include "tambex_server/server_connection.h"

namespace {

using net::TamBexConnectionImpl;
using tambex_server::ClassifyName;
using tambex_server::ClassifyRequestName;
using tambex_server::ProtocolName;
using tambex_server::RequestName;

// `name` in upper and in lower case, and as written.
std::vector<std::string> Spellings(std::string_view name) {
  std::string upper(name), lower(name);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  return {std::string(name), upper, lower};
}

TEST(VocabularyAgreementTest, ProtocolHeadersAreSpelledAlike) {
  const struct {
    const std::string& client;
    std::string_view server;
    ProtocolName kind;
  } names[] = {
      {TamBexConnectionImpl::kTamBex, tambex_server::kOfferHeader,
       ProtocolName::kOffer},
      {TamBexConnectionImpl::kTamBexEntries, tambex_server::kEntriesHeader,
       ProtocolName::kEntries},
      {TamBexConnectionImpl::kTamBexStop, tambex_server::kStopHeader,
       ProtocolName::kStop},
      {TamBexConnectionImpl::kTamBexDictionary,
       tambex_server::kDictionaryHeader, ProtocolName::kDictionary},
  };
  for (const auto& name : names) {
    EXPECT_EQ(name.client, name.server);
    for (const std::string& spelling : Spellings(name.client)) {
      EXPECT_EQ(ClassifyName(spelling), name.kind) << spelling;
      EXPECT_TRUE(tambex_server::IsProtocolHeader(spelling)) << spelling;
    }
  }
  EXPECT_EQ(TamBexConnectionImpl::kTamBexSupported, tambex_server::kOfferValue);
}

// Both sides keep the same headers out of the ids; a name either side
// treats as framing is checked on the other.
TEST(VocabularyAgreementTest, FramingHeadersAreTheSameOnBothSides) {
  for (std::string_view framing : tambex_server::kFramingHeaders) {
    for (const std::string& spelling : Spellings(framing)) {
      EXPECT_TRUE(net::IsFramingHeader(spelling)) << spelling;
    }
  }
  // Names around the framing ones, and the headers of a page load: none is
  // framing on either side.
  const char* const others[] = {"Host",
                                "Accept",
                                "Accept-Encoding",
                                "Accept-Language",
                                "Cookie",
                                "User-Agent",
                                "Referer",
                                "Cache-Control",
                                "Content-Type",
                                "Origin",
                                "Authorization",
                                "If-None-Match",
                                "If-Modified-Since",
                                "Range",
                                "Pragma",
                                "Upgrade-Insecure-Requests",
                                "Content-Encoding",
                                "Content-Language",
                                "Sec-Fetch-Mode",
                                "DNT",
                                "Via",
                                "Forwarded",
                                "X-Forwarded-For",
                                "x-TAMbex",
                                "x-TAMbex-Entries",
                                "x-TAMbex-Stop",
                                "T",
                                "TEE",
                                "Trailers",
                                "Expects",
                                "Connection-",
                                "Keep-Alive2",
                                "Content-Lengths",
                                "Proxy-Connections",
                                "Transfer-Encodings",
                                "Content_Length",
                                ""};
  for (const char* name : others) {
    bool server_framing = false;
    for (std::string_view framing : tambex_server::kFramingHeaders) {
      server_framing =
          server_framing || tambex_server::EqualsIgnoringCase(name, framing);
    }
    EXPECT_FALSE(server_framing) << name;
    EXPECT_FALSE(net::IsFramingHeader(name)) << name;
  }
}

// A proxy's headers keep a request out of the protocol on the server; on
// the client they are ordinary headers, neither framing nor the protocol's.
TEST(VocabularyAgreementTest, ProxyHeadersAreOrdinaryToTheClient) {
  for (std::string_view proxy :
       {tambex_server::kForwarded, tambex_server::kForwardedFor,
        tambex_server::kVia}) {
    for (const std::string& spelling : Spellings(proxy)) {
      EXPECT_EQ(ClassifyRequestName(spelling), RequestName::kProxy) << spelling;
      EXPECT_FALSE(net::IsFramingHeader(spelling)) << spelling;
      EXPECT_FALSE(tambex_server::IsProtocolHeader(spelling)) << spelling;
    }
  }
}

}  // namespace
