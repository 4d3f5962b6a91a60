/*
 * Applies each fault either at once, by stopping or replacing the connection's protocol object, or
 * by setting a flag in its ConnectionState.
 */
#include "connection_control.h"

#include <memory>

namespace tambex_tools {

void ConnectionControl::ForgetState() {
  if (!speaks_protocol()) return;
  state_->protocol =
      std::make_unique<tambex_server::ServerConnection>(policies_->base, seed_);
}

void ConnectionControl::Stop() {
  if (speaks_protocol()) state_->protocol->Stop();
}

void ConnectionControl::ChangeDictionary() {
  if (!speaks_protocol()) return;
  const std::string& old_id = state_->protocol->dictionary_id();
  // Picks the second policy only if the first has the id in use, so the id differs even after
  // repeated changes.
  const tambex_server::Policy& policy =
      policies_->changed[0].dictionary_id == old_id ? policies_->changed[1]
                                                    : policies_->changed[0];
  auto fresh = std::make_unique<tambex_server::ServerConnection>(policy, seed_);
  // An offer of somebody's, answered: the new dictionary is in use.
  tambex_server::Headers offer = {
      {"x-TAMbex", "supported"}, {"Accept", "*/*"}, {"Accept-Language", "en"}};
  // Decoding the offer and encoding an answer advance the fresh state; the header produced is
  // discarded.
  fresh->DecodeRequest(offer);
  tambex_server::Header ignored;
  fresh->EncodeResponse(ignored);
  state_->protocol = std::move(fresh);
}

void ConnectionControl::DropAfterResponse() {
  // Needs no protocol, so it also works on plain connections.
  state_->drop_after_response = true;
}

void ConnectionControl::RenameDictionaryInAnswer() {
  if (speaks_protocol()) state_->rename_dictionary_in_answer = true;
}

}  // namespace tambex_tools
