#include "k_tambex_manager.h"

#include "android/log.h"
#include "cutils/properties.h"
#include "tambex_connection.h"
#include "tambex_shared_dictionary.h"

namespace {

// Switches the library on (a leading number other than zero) or off.
const char kEnableProperty[] = "net.http.tambex";
// An unset property leaves the library on.
const char kEnableDefault[] = "1";

// True when the text's leading decimal number (after white space and an
// optional sign, as atoi() reads it) is not zero. Reads digits without
// adding them up, so no number is too long: "4294967296" is not zero.
bool LeadingNumberIsNonZero(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text == '+' || *text == '-') ++text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (*text != '0') return true;
  }
  return false;
}

}  // namespace

namespace net {

KTamBexManager::KTamBexManager()
    : shared_dictionary_(new TamBexSharedDictionary()) {}

KTamBexManager::~KTamBexManager() {
  for (auto& socket_and_engine : connections_) socket_and_engine.second.reset();
  connections_.clear();
  shared_dictionary_.reset();
}

void KTamBexManager::CompressRequestHeaders(HttpRequestHeaders& headers,
                                            ClientSocket* socket) {
  ITamBexConnection* engine = FindConnection(socket);
  if (engine != nullptr) engine->CompressRequestHeaders(headers);
}

int KTamBexManager::DecompressResponseHeaders(HttpResponseHeaders* headers,
                                              ClientSocket* socket) {
  if (headers == nullptr || socket == nullptr) return kNullArgument;
  ITamBexConnection* engine = FindConnection(socket);
  if (engine == nullptr) return kNoConnection;
  engine->ParseResponseHeaders(headers);
  return engine->ShouldRetryLastRequest() ? kSendLastRequestAgain : kHandled;
}

void KTamBexManager::StopTamBexConnection(ClientSocket* socket) {
  if (socket == nullptr) return;
  connections_.erase(socket);
}

void KTamBexManager::OpenTamBexConnection(ClientSocket* socket) {
  if (socket == nullptr || connections_.count(socket) != 0) return;
  std::unique_ptr<ITamBexConnection> engine(
      ITamBexConnection::CreateTamBexConnection(shared_dictionary_));
  if (engine) connections_.emplace(socket, std::move(engine));
}

ITamBexConnection* KTamBexManager::FindConnection(ClientSocket* socket) const {
  if (socket == nullptr) return nullptr;
  auto it = connections_.find(socket);
  return it == connections_.end() ? nullptr : it->second.get();
}

}  // namespace net

extern "C" net::ITamBexManager* createTAMBexManager() {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(kEnableProperty, value, kEnableDefault);
  if (!LeadingNumberIsNonZero(value)) {
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr,
                            "In  %s - TAMbex is disabled ", __FILE__);
    return nullptr;
  }
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr,
                          "In  %s - TAMbex is enabled ", __FILE__);
  return new net::KTamBexManager();
}
