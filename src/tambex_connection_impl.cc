/*
 * Runs one connection's protocol as a state machine around a compressor and a parser. Each request
 * is compressed under the current state and then fed to DoLoop() as REQUEST_SENT; each response is
 * parsed first, and its result is fed to the same DoLoop(). The step functions choose the next
 * state and call a handler that sets the stop and retry flags or tears the protocol down. Teardown
 * destroys the compressor and parser, so both entry points test their pointers first and touch
 * neither object after DoLoop().
 */
#include "tambex_connection_impl.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "android/log.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_compressor.h"
#include "tambex_request_info.h"
#include "tambex_response_parser.h"

namespace net {

// Built in this order when the library is loaded, destroyed in reverse.
const std::string TamBexConnectionImpl::kTamBex = "x-TAMbex";
const std::string TamBexConnectionImpl::kTamBexStop = "x-TAMbex-Stop";
const std::string TamBexConnectionImpl::kTamBexEntries = "x-TAMbex-Entries";
const std::string TamBexConnectionImpl::kTamBexDictionary =
    "x-TAMbex-Dictionary";
const std::string TamBexConnectionImpl::kTamBexSupported = "supported";
const std::string TamBexConnectionImpl::kTamBexCacheControlValue = "no-cache";
const std::string TamBexConnectionImpl::kTamBexCacheControl = "Cache-Control";
// Indexed directly by state_, so the order must follow the values of TAMBex::State: states[2] is
// "STOPPED".
const std::string TamBexConnectionImpl::states[4] = {"INIT", "INITIALIZED",
                                                     "STOPPED", "UNSUPPORTED"};

ITamBexConnection::~ITamBexConnection() = default;

// The caller owns the returned object and must delete it.
ITamBexConnection* ITamBexConnection::CreateTamBexConnection(
    scoped_refptr<TamBexSharedDictionary> const& shared_dictionary) {
  return new TamBexConnectionImpl(shared_dictionary);
}

// Built in the order of its members and destroyed in reverse: the parser
// and compressor (released earlier by Clear()), the request bookkeeping,
// then the dictionary.
struct TamBexConnectionImpl::EngineBlock {
  // The parser and compressor, which come and go together.
  struct Protocol {
    Protocol(TamBexConnectionDictionary* connection_dictionary,
             TamBexRequestInfo* request_info)
        : parser(connection_dictionary, request_info),
          compressor(connection_dictionary, request_info) {}
    TamBexResponseParser parser;
    TamBexRequestCompressor compressor;
  };

  // Protocol receives the addresses of the two members declared before it, so the block must stay
  // where it was allocated and those members must stay declared first.
  explicit EngineBlock(
      const scoped_refptr<TamBexSharedDictionary>& shared_dictionary)
      : connection_dictionary(shared_dictionary),
        protocol(std::in_place, &connection_dictionary, &request_info) {}

  TamBexConnectionDictionary connection_dictionary;
  TamBexRequestInfo request_info;
  // Optional so that Clear() can destroy both objects in place while the dictionary and request
  // bookkeeping live on.
  std::optional<Protocol> protocol;
};

// The raw pointers are read out of block_, which therefore has to be declared before them in the
// class.
TamBexConnectionImpl::TamBexConnectionImpl(
    const scoped_refptr<TamBexSharedDictionary>& shared_dictionary)
    : block_(std::make_unique<EngineBlock>(shared_dictionary)),
      parser_(&block_->protocol->parser),
      compressor_(&block_->protocol->compressor),
      request_info_(&block_->request_info),
      connection_dictionary_(&block_->connection_dictionary) {}

TamBexConnectionImpl::~TamBexConnectionImpl() {
  // Harmless when the protocol was already given up: Clear() can run any number of times while
  // block_ exists.
  Clear();
  block_.reset();
}

void TamBexConnectionImpl::CompressRequestHeaders(HttpRequestHeaders& headers) {
  if (!compressor_) return;
  TAMBex::State state = state_;
  // Built before DoLoop, which may empty the dictionary id it names.
  bool send_stop = ShouldClientSendStop();
  compressor_->CompressRequestHeaders(headers, state, send_stop);
  // The stop goes out at most once. After an id mismatch, the next request in STOPPED carries the
  // stop header with the held id, then REQUEST_SENT moves the connection to UNSUPPORTED.
  client_stop_pending_ = false;
  DoLoop(TAMBex::REQUEST_SENT);
}

void TamBexConnectionImpl::ParseResponseHeaders(HttpResponseHeaders* headers) {
  if (!parser_ || headers == nullptr) return;
  // The parser has returned before DoLoop() starts, so a result that destroys it is fine here.
  DoLoop(parser_->ParseResponseHeaders(headers, state_));
}

bool TamBexConnectionImpl::ShouldRetryLastRequest() {
  return request_info_->ShouldRetryLastRequest(state_);
}

TamBexConnectionDictionary* TamBexConnectionImpl::GetConnectionDictionary() {
  return connection_dictionary_;
}

bool TamBexConnectionImpl::ShouldClientSendStop() const {
  return client_stop_pending_ && !connection_dictionary_->dictionary_id.empty();
}

const char* TamBexConnectionImpl::GetCurrentStateString() const {
  return states[state_].c_str();
}

const char* TamBexConnectionImpl::GetDictionaryIDString() const {
  return connection_dictionary_->dictionary_id.c_str();
}

bool TamBexConnectionImpl::HasProtocolObjects() const {
  return parser_ != nullptr && compressor_ != nullptr;
}

void TamBexConnectionImpl::DoLoop(TAMBex::Result result) {
  switch (state_) {
    case TAMBex::INIT:
      DoInit(result);
      break;
    case TAMBex::INITIALIZED:
      DoInitialized(result);
      break;
    case TAMBex::STOPPED:
      // Responses arriving in STOPPED change nothing; only the next request ends this state, which
      // keeps the retry answer available until then.
      if (result == TAMBex::REQUEST_SENT) {
        HandleUnsupportedProtocol();
        state_ = TAMBex::UNSUPPORTED;
      }
      break;
    case TAMBex::UNSUPPORTED:
      break;
  }
}

void TamBexConnectionImpl::DoInit(TAMBex::Result result) {
  // Switching on the unsigned value lets numbers outside the enumeration reach default: -1 becomes
  // 4294967295 and matches no case.
  switch (static_cast<uint32_t>(result)) {
    case TAMBex::REQUEST_SENT:
      state_ = TAMBex::INIT;
      return;
    case TAMBex::OK:
      state_ = TAMBex::INITIALIZED;
      return;
    // Before the protocol is agreed, any failure skips STOPPED, so neither a retry nor a client
    // stop follows.
    case TAMBex::SERVER_STOP_RETRY:
    case TAMBex::SERVER_STOP:
    case TAMBex::NOT_SUPPORTED:
    case TAMBex::DICTIONARY_ID_MISMATCH:
    case TAMBex::MALFORMED_DICTIONARY:
    case TAMBex::COMPRESSED_HEADER_CONFLICT:
      break;
    default:
      LogIllegalState("DoInit");
      break;
  }
  HandleUnsupportedProtocol();
  state_ = TAMBex::UNSUPPORTED;
}

void TamBexConnectionImpl::DoInitialized(TAMBex::Result result) {
  switch (static_cast<uint32_t>(result)) {
    case TAMBex::REQUEST_SENT:
    case TAMBex::OK:
      state_ = TAMBex::INITIALIZED;
      return;
    case TAMBex::SERVER_STOP_RETRY:
    case TAMBex::SERVER_STOP:
      HandleServerStopHeader(result);
      state_ = TAMBex::STOPPED;
      return;
    case TAMBex::DICTIONARY_ID_MISMATCH:
    case TAMBex::COMPRESSED_HEADER_CONFLICT:
      // Keeps dictionary_id, which the stop header on the next request has to name.
      HandleTamBexFatalError();
      state_ = TAMBex::STOPPED;
      return;
    case TAMBex::NOT_SUPPORTED:
    case TAMBex::MALFORMED_DICTIONARY:
      break;
    default:
      LogIllegalState("DoInitialized");
      break;
  }
  HandleUnsupportedProtocol();
  state_ = TAMBex::UNSUPPORTED;
}

void TamBexConnectionImpl::HandleServerStopHeader(TAMBex::Result result) {
  client_stop_pending_ = false;
  request_info_->SetRetryLastRequest(result == TAMBex::SERVER_STOP_RETRY);
}

void TamBexConnectionImpl::HandleTamBexFatalError() {
  client_stop_pending_ = true;
  request_info_->SetRetryLastRequest(true);
}

void TamBexConnectionImpl::HandleUnsupportedProtocol() {
  // Emptied here because Clear() leaves it alone.
  connection_dictionary_->dictionary_id.clear();
  client_stop_pending_ = false;
  Clear();
}

void TamBexConnectionImpl::Clear() {
  // Nulled along with the reset, since these point into the storage that protocol.reset()
  // destroys.
  parser_ = nullptr;
  compressor_ = nullptr;
  block_->protocol.reset();
  connection_dictionary_->Clear();
  request_info_->ClearAll();
}

void TamBexConnectionImpl::LogIllegalState(const char* step) const {
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr,
                          "%s: %s: Error - Illegal State!!! ", __FILE__, step);
}

}  // namespace net
