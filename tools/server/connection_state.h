// What the reference server keeps for one client TCP connection: the
// server's end of the protocol, the head of the request being served as it
// came on the wire, and the faults a test put on the current answer.
//
// Created when the server starts serving a connection and destroyed when
// the connection is closed (see ConnectionServer); used only by the thread
// serving that connection.

#ifndef TOOLS_SERVER_CONNECTION_STATE_H_
#define TOOLS_SERVER_CONNECTION_STATE_H_

#include <memory>
#include <string>

#include "tambex_server/server_connection.h"

namespace tambex_tools {

struct ConnectionState {
  // Null when the server speaks no protocol (plain echo).
  std::unique_ptr<tambex_server::ServerConnection> protocol;
  // The current request's line and header lines, up to and including the
  // blank line, exactly as received.
  std::string request_head;
  // Close the connection after the current answer, without telling the
  // client first, as a server closes an idle kept-alive connection.
  bool drop_after_response = false;
  // The current answer carries a dictionary line under another dictionary
  // id than the connection's, as a server that lost track of its own would
  // send.
  bool rename_dictionary_in_answer = false;
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_CONNECTION_STATE_H_
