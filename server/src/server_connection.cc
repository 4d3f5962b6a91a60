/*
 * Adapts a connection core that works on borrowed string views to callers that hold headers as
 * owned strings. A decode lends the core views of the caller's list, then rebuilds that list from
 * the core's items: an item either points back at a request header or names a pair the core holds.
 * Encoding copies the core's answer out, and the remaining calls pass straight through to the same
 * core.
 */
#include "tambex_server/server_connection.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "connection_core.h"
#include "header_view.h"
#include "protocol_names.h"

namespace tambex_server {

namespace {
// Views of a request longer than this are freed after it.
constexpr std::size_t kKeptViews = 256;
}  // namespace

// The core plus the views of the request being decoded.
class ServerConnection::State {
 public:
  explicit State(const Policy& policy) : core(policy) {}

  ConnectionCore core;
  std::vector<HeaderView> views;
};

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kPlain:
      return "plain";
    case RequestKind::kOffer:
      return "offer";
    case RequestKind::kCompressed:
      return "compressed";
    case RequestKind::kClientStop:
      return "client stop";
    case RequestKind::kRejected:
      return "rejected";
  }
  // Reached only by a value outside the listed kinds, such as a number cast to RequestKind.
  return "unknown";
}

ServerConnection::ServerConnection(const Policy& policy, uint64_t /*seed*/)
    : state_(std::make_unique<State>(policy)) {}

// Defined here because destroying the unique_ptr needs the complete State type.
ServerConnection::~ServerConnection() = default;

RequestKind ServerConnection::DecodeRequest(Headers& headers) {
  std::vector<HeaderView>& views = state_->views;
  views.clear();
  views.reserve(headers.size());
  for (const Header& header : headers) {
    views.push_back(HeaderView{header.name, header.value});
  }
  ConnectionCore& core = state_->core;
  const RequestKind kind = core.Decode(views.data(), views.size());
  // clear() keeps capacity, so a long list has to be swapped away: after 300 headers the buffer is
  // freed, while one with room for 256 stays for reuse. Either way no view outlives this step,
  // which matters because the strings they point into are moved below.
  if (views.capacity() > kKeptViews) {
    std::vector<HeaderView>().swap(views);
  } else {
    views.clear();
  }
  // In both cases the caller's list stays exactly as it came.
  if (kind == RequestKind::kRejected || core.unchanged()) return kind;

  Headers decoded;
  decoded.reserve(core.items().size());
  for (const DecodedItem& item : core.items()) {
    if (item.source >= 0) {
      // Moving takes over the string without copying; the emptied original goes away with the old
      // list after the swap.
      decoded.push_back(std::move(headers[item.source]));
    } else {
      // The core's pair is only a view, so its bytes are copied into strings the caller owns.
      HeaderView pair = core.Pair(item.id);
      decoded.push_back(
          Header{std::string(pair.name), std::string(pair.value)});
    }
  }
  headers.swap(decoded);
  return kind;
}

bool ServerConnection::EncodeResponse(Header& out) {
  std::string_view name, value;
  // On false, `out` is left untouched.
  if (!state_->core.Encode(&name, &value)) return false;
  out.name.assign(name.data(), name.size());
  out.value.assign(value.data(), value.size());
  return true;
}

void ServerConnection::Stop() { state_->core.Stop(); }

Header ServerConnection::RejectionHeader() {
  return Header{std::string(kStopHeader), std::string(kRejectStopValue)};
}

const char* ServerConnection::reject_reason() const {
  return state_->core.reject_reason();
}

std::size_t ServerConnection::decoded_ids() const {
  return state_->core.decoded_ids();
}

const std::string& ServerConnection::dictionary_id() const {
  return state_->core.dictionary_id();
}

bool ServerConnection::active() const { return state_->core.active(); }

std::size_t ServerConnection::dictionary_bytes() const {
  return state_->core.dictionary_bytes();
}

std::size_t ServerConnection::ids_given() const {
  return state_->core.ids_given();
}

std::size_t ServerConnection::MemoryUsage() const {
  // The core's size is taken out of State because the core's own MemoryUsage() stands in for it.
  return sizeof(ServerConnection) + sizeof(State) - sizeof(ConnectionCore) +
         state_->core.MemoryUsage() +
         state_->views.capacity() * sizeof(HeaderView);
}

bool IsProtocolHeader(const std::string& name) {
  return ClassifyName(name) != ProtocolName::kNone;
}

}  // namespace tambex_server
