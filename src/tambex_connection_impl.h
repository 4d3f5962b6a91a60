// The protocol engine of one connection, and the protocol's vocabulary.
//
// The engine owns the connection's dictionary, the bookkeeping of its current
// request, and, until the protocol is given up, a request compressor and a
// response parser that work on those two. Every request goes to the
// compressor and every response to the parser, each with the current state;
// the outcome drives the state machine:
//
//   INIT         offering the protocol; the answer decides.
//   INITIALIZED  requests carry ids for values the server has named.
//   STOPPED      the protocol ended; lasts until the next request, which
//                carries at most the client's stop header.
//   UNSUPPORTED  final; requests and responses pass through untouched.
//
// Every failure ends in STOPPED or UNSUPPORTED; none reaches the host.

#ifndef SRC_TAMBEX_CONNECTION_IMPL_H_
#define SRC_TAMBEX_CONNECTION_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/ref_counted.h"
#include "tambex_connection.h"

namespace TAMBex {

// The state of one connection.
enum State : int32_t {
  INIT = 0,
  INITIALIZED = 1,
  STOPPED = 2,
  UNSUPPORTED = 3,
};

// The outcome of a request or response, fed to the state machine.
enum Result : int32_t {
  REQUEST_SENT = 0,                // a request went to the compressor
  OK = 1,                          // response handled, nothing wrong
  SERVER_STOP_RETRY = 2,           // server stop, send the last request again
  SERVER_STOP = 3,                 // server stop, no resend
  NOT_SUPPORTED = 4,               // no answer to the offer, or protocol over
  DICTIONARY_ID_MISMATCH = 5,      // another dictionary id than the one held
  MALFORMED_DICTIONARY = 6,        // dictionary header unreadable
  COMPRESSED_HEADER_CONFLICT = 7,  // entry names a header sent as an id
};

}  // namespace TAMBex

namespace net {

class TamBexConnectionDictionary;
class TamBexRequestCompressor;
class TamBexRequestInfo;
class TamBexResponseParser;
class TamBexSharedDictionary;

class TamBexConnectionImpl : public ITamBexConnection {
 public:
  // Request header that offers the protocol.
  static const std::string kTamBex;
  // Stop header: the client's in requests, the server's in responses.
  static const std::string kTamBexStop;
  // Request header listing the ids of the headers taken out.
  static const std::string kTamBexEntries;
  // Response header carrying the server's dictionary entries.
  static const std::string kTamBexDictionary;
  // Value of kTamBex in the offer.
  static const std::string kTamBexSupported;
  // Value of the cache header on an offering request, so that no cache
  // answers the offer in the server's place.
  static const std::string kTamBexCacheControlValue;
  // Name of that cache header.
  static const std::string kTamBexCacheControl;
  // The name of each state, indexed by TAMBex::State.
  static const std::string states[4];

  explicit TamBexConnectionImpl(
      const scoped_refptr<TamBexSharedDictionary>& shared_dictionary);
  ~TamBexConnectionImpl() override;

  // Hands the request to the compressor with the current state and whether
  // the client's stop is due, then advances with REQUEST_SENT. Does nothing
  // once UNSUPPORTED.
  void CompressRequestHeaders(HttpRequestHeaders& headers) override;

  // Hands the response to the parser and advances with its result. Does
  // nothing for a null pointer or once UNSUPPORTED.
  void ParseResponseHeaders(HttpResponseHeaders* headers) override;

  // True only in STOPPED with the retry flag set.
  bool ShouldRetryLastRequest() override;

  TamBexConnectionDictionary* GetConnectionDictionary() override;

  // True when a fatal dictionary error is to be told to the server and the
  // connection holds a dictionary id to name.
  bool ShouldClientSendStop() const;

  TAMBex::State state() const { return state_; }
  // The name of the current state, and the dictionary id: kept for the
  // class's fixed interface; the library logs neither, the tests read them.
  const char* GetCurrentStateString() const;
  const char* GetDictionaryIDString() const;
  // True while the engine has its parser and compressor (every state but
  // UNSUPPORTED). For the tests' and the fuzzers' invariant checks.
  bool HasProtocolObjects() const;
  // The request bookkeeping, for the tests' and the fuzzers' checks.
  const TamBexRequestInfo* request_info() const { return request_info_; }

  // The state machine's steps. DoLoop advances with any result; a value
  // outside the enumeration is logged and ends the protocol in INIT and
  // INITIALIZED, and is ignored in STOPPED and UNSUPPORTED.
  void DoLoop(TAMBex::Result result);
  void DoInit(TAMBex::Result result);
  void DoInitialized(TAMBex::Result result);
  void HandleServerStopHeader(TAMBex::Result result);
  void HandleTamBexFatalError();
  void HandleUnsupportedProtocol();
  // Releases the parser and compressor, forgets the dictionary entries and
  // resets the request bookkeeping. dictionary_id stays.
  void Clear();

 private:
  void LogIllegalState(const char* step) const;

  // The engine's dictionary, request bookkeeping, parser and compressor,
  // allocated together: a connection costs one block, not four.
  struct EngineBlock;

  TAMBex::State state_ = TAMBex::INIT;
  bool client_stop_pending_ = false;
  std::unique_ptr<EngineBlock> block_;
  // Into block_; the parser and compressor null once released.
  TamBexResponseParser* parser_ = nullptr;
  TamBexRequestCompressor* compressor_ = nullptr;
  TamBexRequestInfo* request_info_ = nullptr;
  TamBexConnectionDictionary* connection_dictionary_ = nullptr;
};

}  // namespace net

#endif  // SRC_TAMBEX_CONNECTION_IMPL_H_
