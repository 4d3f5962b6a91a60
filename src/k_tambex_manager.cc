#include "k_tambex_manager.h"

#include "android/log.h"
#ifdef TAMBEX_SYSTEM_PROPERTIES
#include <sys/system_properties.h>

#include <cstring>
#else
#include "cutils/properties.h"
#endif
#include "tambex_connection.h"
#include "tambex_shared_dictionary.h"

namespace {

// Switches the library on (a leading number other than zero) or off.
const char kEnableProperty[] = "net.http.tambex";
// An unset property leaves the library on.
const char kEnableDefault[] = "1";

#ifdef TAMBEX_SYSTEM_PROPERTIES
// The platform's longest property value, terminating zero included.
constexpr int kPropertyValueMax = PROP_VALUE_MAX;

// Reads the switch through the C library, as libcutils' property_get reads
// it: an unset (or empty) property gives the default. For a host that ships
// as an app, which cannot link libcutils.
void ReadSwitch(char* value) {
  if (__system_property_get(kEnableProperty, value) < 1) {
    std::memcpy(value, kEnableDefault, sizeof(kEnableDefault));
  }
}
#else
constexpr int kPropertyValueMax = PROPERTY_VALUE_MAX;

// Reads the switch through libcutils, with the default for an unset one.
void ReadSwitch(char* value) {
  property_get(kEnableProperty, value, kEnableDefault);
}
#endif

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
  char value[kPropertyValueMax] = {};
  ReadSwitch(value);
  if (!LeadingNumberIsNonZero(value)) {
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr,
                            "In  %s - TAMbex is disabled ", __FILE__);
    return nullptr;
  }
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, nullptr,
                          "In  %s - TAMbex is enabled ", __FILE__);
  return new net::KTamBexManager();
}
