#pragma once
// The licence agreement on a terminal: shown through a pager and accepted at
// a prompt, or accepted up front with --accept-licence. Without a terminal to
// ask on, and without that option, it is refused: nobody can have read it.

#include <functional>
#include <string>

// Returns IDOK when the licence is accepted, IDCANCEL otherwise. Messages for
// the user go through printMessage (each a line ending in "\n").
int AskForLicence(const std::string& strTitle, const std::string& strText, bool bAcceptGiven,
                  const std::function<void(const std::string&)>& printMessage);

// The pager command: $PAGER, else less (reading UTF-8) when it is on the
// PATH, else empty (the text is printed as it is).
std::string PagerCommand();
