/*
 * Creates the process's single token on first use and clears its sessions.
 */
#include "Token.h"

namespace qvt::softtoken {

Token& Token::Instance() {
    static Token token;
    return token;
}

void Token::CloseAllSessions() {
    sessions.RemoveAll();
    objects.RemoveSessionObjects(0);
}

}  // namespace qvt::softtoken
