#pragma once
// The licence agreement on a terminal: shown through a pager and accepted at
// a prompt, or accepted up front with --accept-licence. Without a terminal to
// ask on, and without that option, it is refused: nobody can have read it.

#include <functional>
#include <string>
#include <vector>

// Returns true when the licence is accepted. Messages
// for the user go through printMessage, remarks that --quiet leaves out
// through printInfo (each a line ending in "\n"). bStdoutTaken: standard
// output carries output for a script, so the text is shown on standard error
// (without a pager) even when standard output is a terminal.
bool AskForLicence(const std::string& strTitle, const std::string& strText, bool bAcceptGiven,
                   const std::function<void(const std::string&)>& printMessage,
                   const std::function<void(const std::string&)>& printInfo,
                   bool bStdoutTaken = false);

// A yes/no question on the terminal (strQuestion ends with its "[y/N] "):
// Yes, No (any other answer, an empty one too), or Interrupted by Ctrl-C.
// The caller has made sure that standard input is a terminal.
enum class ETerminalAnswer { Yes, No, Interrupted };
ETerminalAnswer AskOnTerminal(const std::string& strQuestion);

// The pager to run, as program and arguments: $PAGER split at blanks (it is
// never given to a shell), else "less -FRX" when less is on the PATH; empty
// when there is none or PAGER is set but empty (the text is then printed).
std::vector<std::string> PagerCommand();

// Whether an answer to a yes/no question means yes: by the locale's own
// rule (rpmatch) when the locale speaks the language the messages are in,
// else by the words of that language ("j", "ja"; "o", "oui"; "y", "yes").
bool IsYesAnswer(const std::string& strAnswer);
