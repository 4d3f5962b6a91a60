/* A C server's build: links the server library through its C interface
 * and answers one offer. Run by the package check, built by a CMake
 * project without C++ and by the C compiler with pkg-config's flags; exits
 * 0 when the answer gives the one header the default policy ids. */

#include <stdio.h>
#include <string.h>

#include "tambex_server/tambex_server.h"

static tambex_server_header header(const char *name, const char *value) {
    tambex_server_header h = {name, strlen(name), value, strlen(value)};
    return h;
}

int main(void) {
    tambex_server_header request[4];
    tambex_server_header answer;
    tambex_server_policy *policy = tambex_server_policy_new();
    tambex_server_conn *conn;
    int ok;

    if (policy == NULL || tambex_server_policy_dictionary_id(policy, "D7", 2) != 0)
        return 1;
    conn = tambex_server_conn_new(policy, 0);
    tambex_server_policy_free(policy);
    if (conn == NULL) return 1;
    request[0] = header("Host", "example.com");
    request[1] = header("Accept", "text/html");
    request[2] = header("x-TAMbex", "supported");
    request[3] = header("Cache-Control", "no-cache");
    ok = tambex_server_decode(conn, request, 4) == TAMBEX_SERVER_OFFER &&
         tambex_server_encode(conn, &answer) == 1;
    if (ok) {
        printf("%.*s: %.*s\n", (int)answer.name_len, answer.name,
               (int)answer.value_len, answer.value);
        ok = answer.value_len == 12 && memcmp(answer.value, "0=Accept, D7", 12) == 0;
    }
    tambex_server_conn_free(conn);
    return ok ? 0 : 1;
}
